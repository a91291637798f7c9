# SPDX-License-Identifier: MIT
# Shared by the scripts: installs what the build needs on a fresh Debian
# machine (as root, with apt-get), and configures and builds a preset.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo_root"

# Debian packages of the native build, its tests, tools and benchmarks.
native_packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libisal-dev libcli11-dev nlohmann-json3-dev
  libegl-dev libopengl-dev libgles-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libvulkan-dev glslc mesa-vulkan-drivers vulkan-validationlayers
  clang libclang-rt-14-dev binutils dpkg-dev file lintian
  python3-jsonschema time
  prometheus prometheus-node-exporter yamllint python3-yaml
  groff-base zsh
  # A one-host Slurm cluster, which the burn-in's scripts are run through.
  slurm-wlm munge
)

# What scripts/package builds the Debian packages with: the compiler and
# the libraries the kit and the tool link, and what CPack packs with (file,
# dpkg-dev). No test framework: the package build runs no tests.
package_packages=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libisal-dev libcli11-dev nlohmann-json3-dev
  libegl-dev libopengl-dev libgles-dev libgl-dev libvulkan-dev glslc
  binutils dpkg-dev file
)

# What scripts/package cross-builds the Windows zip with, on top of
# package_packages (the header-only libraries, Vulkan's headers and glslc
# come from there): the cross compiler, zlib built for it, and Wine (its
# 32-bit half from the i386 architecture), under which the build runs the
# tool once to write its man page.
package_win32_packages=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386
)

# What an installed tool loads at run time besides what its package depends
# on: Mesa's EGL, DRI and Vulkan drivers (for AMD and Intel GPUs, and the CPU
# rasterisers llvmpipe and lavapipe). NVIDIA's drivers come with the machine.
driver_packages=(libegl-mesa0 libgl1-mesa-dri mesa-vulkan-drivers)

# The browser the tests open the HTML report in; only the tests need it.
browser_packages=(chromium)

# Only ./scripts/bench, where npm is missing: npm fetches odiff, the
# image-diff tool that artifact-scan compare is timed against.
bench_packages=(npm)

# From npm, for the tests only: the Kubernetes API's own schemas, which
# tests/deploy checks the manifests against, installed into
# build/kubernetes-models.
kubernetes_npm_packages=(kubernetes-models@5.1.0)

# The 32-bit Windows leg: the cross compiler, GoogleTest's sources to build
# with it, zlib built for it (the tool's PNG files), Wine (its 32-bit half
# from the i386 architecture) to run the tests, and for Wine's Vulkan the
# 32-bit loader and Mesa's lavapipe, and an X server (Xvfb).
mingw_packages=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest libz-mingw-w64-dev
  wine wine32:i386 libvulkan1:i386 mesa-vulkan-drivers:i386 xvfb
)

apt_updated=0

as_root() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# Enables i386 packages on an amd64 machine, once; wine32 comes from there.
ensure_i386_architecture() {
  [ "$(dpkg --print-architecture)" = i386 ] && return 0
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  echo "==> adding the i386 architecture"
  as_root dpkg --add-architecture i386
  apt_updated=0  # the package lists must be fetched again to see it
}

# Installs the packages that are not installed yet; quiet and quick when all are.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "==> installing: ${missing[*]}"
  if [ "$apt_updated" -eq 0 ]; then
    as_root apt-get update -qq
    apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_preset PRESET [BUILD_DIR]: configures the preset (into its own
# build folder unless another is given) when the folder has not been
# configured yet, or when the presets have changed since it was. That second
# configure starts afresh, so a setting taken out of a preset does not linger
# in the cache. Edits to the CMake files themselves the build picks up alone.
configure_preset() {
  local preset="$1"
  local build_dir="${2:-build/$preset}"
  local stamp="$build_dir/.configured-presets"
  # Only the files there are: a fresh clone has no CMakeUserPresets.json, and
  # a cat that fails would fail the pipeline (pipefail), and a script that
  # calls this outside a condition with it (set -e), without a word.
  local files=(CMakePresets.json) presets
  if [ -f CMakeUserPresets.json ]; then files+=(CMakeUserPresets.json); fi
  presets="$(cat "${files[@]}" | sha256sum)"
  if [ -f "$build_dir/build.ninja" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$presets" ]; then
    return 0
  fi
  local fresh=()
  [ -f "$build_dir/CMakeCache.txt" ] && fresh=(--fresh)
  cmake --preset "$preset" -B "$build_dir" "${fresh[@]}" >/dev/null || return
  echo "$presets" >"$stamp"
}

# configure_and_build PRESET [BUILD ARGUMENT...]: configures the preset as
# needed, then builds it (all of it, or the --target given) with $jobs jobs.
configure_and_build() {
  local preset="$1"
  shift
  configure_preset "$preset" || return
  cmake --build --preset "$preset" -j "$jobs" "$@"
}

# Parallel jobs for builds and tests: JOBS from the environment, else every core.
jobs="${JOBS:-$(nproc)}"

# The benchmarks' quick mode, KIV_BENCH_QUICK=1 (see scripts/bench):
# bench_setting NORMAL QUICK prints the setting of the mode chosen.
bench_quick="${KIV_BENCH_QUICK:-0}"
bench_setting() {
  if [ "$bench_quick" = 1 ]; then echo "$2"; else echo "$1"; fi
}

# start_x_server: starts a private Xvfb for Wine's Vulkan, which needs an X
# server even to draw off screen, and exports DISPLAY and x_server_pid. The
# server picks a free display number itself, so one that runs already is
# left alone; stop_x_server stops it by its PID (the caller's EXIT trap
# should call it too).
start_x_server() {
  local display_file
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 64x64x24 3>"$display_file" 2>/dev/null &
  x_server_pid=$!
  local try
  for try in $(seq 100); do
    [ -s "$display_file" ] && break
    kill -0 "$x_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    rm -f "$display_file"
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
}

stop_x_server() {
  if [ -n "${x_server_pid:-}" ]; then
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
    x_server_pid=
    unset DISPLAY
  fi
}
