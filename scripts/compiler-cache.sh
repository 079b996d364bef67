# Sourced by the build scripts: sets COMPILER_CACHE to the CMake options that
# put ccache in front of the compilers, with paths taken relative to the
# checkout so that other clones of the project share the cache.
COMPILER_CACHE=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  COMPILER_CACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
