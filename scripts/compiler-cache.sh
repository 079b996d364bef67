# Sourced by the build scripts: sets COMPILER_CACHE to the CMake options that
# put ccache in front of the compilers, so that a checkout built again
# compiles only what changed. Paths stay absolute: tests find their sample
# files from the source paths the compiler was given.
COMPILER_CACHE=()
if command -v ccache >/dev/null 2>&1; then
  COMPILER_CACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
