# Sourced by test.sh and package.sh: the one set of compiler flags the tests and the packages
# are built with (Debian's, hardened), so that a folder built for the tests can be packed
# without compiling it again (CI's package stage packs the test stage's folder). Debian's
# hardening: stack protector, fortified functions, full RELRO, now-binding.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
kelvarin_build_type=RelWithDebInfo
