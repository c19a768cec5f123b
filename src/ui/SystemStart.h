#pragma once

namespace kelvarin {

// Whether the program starts when the user logs in ("Загружать при старте системы"). The
// program supplies the system's entry; the window only asks and sets it.
class SystemStart {
public:
    virtual ~SystemStart() = default;
    virtual bool exists() const = 0;
    // Creates or removes the entry. Throws StationError when that fails; the entry is then
    // as it was.
    virtual void set(bool on) = 0;
};

} // namespace kelvarin
