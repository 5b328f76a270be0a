# Shared locations for the setup, build and test scripts. Sourced, not run.
MV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MV_CACHE=${MV_CACHE:-$HOME/.cache/marovane-radio}
MV_BUILD=${MV_BUILD:-$MV_ROOT/build}
MV_VENV=$MV_CACHE/venv
MV_LIVEKIT_DIR=$MV_CACHE/livekit-1.2.1
MV_LIVEKIT_SERVER=$MV_CACHE/go/bin/server
export MV_ROOT MV_CACHE MV_BUILD MV_VENV MV_LIVEKIT_DIR MV_LIVEKIT_SERVER

# Pinned versions of what setup downloads.
MV_LIVEKIT_WHEEL_VERSION=1.2.1
# sha256 of livekit-1.2.1-py3-none-manylinux_2_28_x86_64.whl, whose native library the radio loads.
MV_LIVEKIT_WHEEL_SHA256=c9a0269cc23a889e20f716405a59fbae375a0248ea3d2d043da103cfb0b71711
MV_LIVEKIT_API_VERSION=1.2.2
MV_LIVEKIT_SERVER_VERSION=v1.13.5

# Let build folders of different checkouts share compiled objects.
export CCACHE_BASEDIR=$MV_ROOT CCACHE_NOHASHDIR=true
