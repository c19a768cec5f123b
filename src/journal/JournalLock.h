#pragma once

#include <QString>

namespace kelvarin {

// Keeps a journal folder to one program at a time: two stations appending to one journal
// would break its chain. The lock is the file "kelvarin.lock" in the folder, locked while
// this object holds it; the system lets go of it when the process ends, however it ends
// (a killed station never blocks the next start). The file holds the holder's process id.
class JournalLock {
public:
    explicit JournalLock(const QString& dir);
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

    static inline const QString FileName = QStringLiteral("kelvarin.lock");

    // Creates the folder when missing and takes the lock. False, with error(), when another
    // process holds it (heldElsewhere()) or the folder or file cannot be made.
    bool take();
    bool held() const { return held_; }
    bool heldElsewhere() const { return heldElsewhere_; }
    QString error() const { return error_; }

private:
    QString dir_;
    bool held_ = false;
    bool heldElsewhere_ = false;
    QString error_;
#ifdef Q_OS_WIN
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace kelvarin
