# Sourced by the build scripts: where the caches that outlive a checkout live, and how ccache uses
# them. A clone in another folder hits the same entries because paths are taken relative to the
# checkout and the working folder is left out of the hash.
tvx_cache_root=${TVX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvex}
export CCACHE_DIR=${CCACHE_DIR:-$tvx_cache_root/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
mkdir -p "$CCACHE_DIR"
