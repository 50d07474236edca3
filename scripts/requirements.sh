# What Tonvella needs of the system, for scripts/setup and scripts/install.
# A Debian 12 package, and the command or pkg-config module or header by which any system shows that it has it.

module_requirements=(
  "g++                     command:c++"
  "cmake                   command:cmake"
  "ninja-build             command:ninja"
  "pkg-config              command:pkg-config"
  "libboost-dev            header:boost/signals2.hpp"
  "libconcurrentqueue-dev  header:concurrentqueue/concurrentqueue.h"
  "libegl-dev              module:egl"
  "libeigen3-dev           module:eigen3"
  "libgl1-mesa-dri         driver"
  "libgles-dev             module:glesv2"
  "libhwy-dev              module:libhwy"
  "libnanoflann-dev        header:nanoflann.hpp"
  "libopencv-dev           module:opencv4"
  "libopenexr-dev          module:OpenEXR"
  "libopenjp2-7-dev        module:libopenjp2"
  "libpng-dev              module:libpng"
  "libraw-dev              module:libraw_r"
  "libsqlite3-dev          module:sqlite3"
  "libsqlitecpp-dev        header:SQLiteCpp/SQLiteCpp.h"
  "libtiff-dev             module:libtiff-4"
  "libuv1-dev              module:libuv"
  "libxxhash-dev           module:libxxhash"
  "nlohmann-json3-dev      header:nlohmann/json.hpp"
)

development_requirements=(
  "ccache                  command:ccache"
  "clang-format            command:clang-format"
  "libgmock-dev            module:gmock"
  "libgtest-dev            module:gtest"
  "libjpeg-dev             module:libjpeg"
)

is_debian() { grep -qsx 'ID=debian' /etc/os-release; }

is_installed() { [[ $(dpkg-query -W -f '${db:Status-Status}\n' "$1" 2>/dev/null) =~ (^|$'\n')installed ]]; }

is_present() {
  local package=$1 name=${2#*:}
  case $2 in
    driver) ! is_debian || [[ -e /dev/dri || -e /dev/nvidiactl ]] || is_installed "$package" ;; # any for OpenGL ES 3
    command:*) command -v "$name" ;;
    module:*) pkg-config --exists "$name" ;;
    header:*) printf '#if !__has_include(<%s>)\n#error\n#endif\n' "$name" | c++ -E -x c++ - ;;
  esac >/dev/null 2>&1
}

# Fails, with a message, unless all the given requirements are met.
check_requirements() {
  local requirement package probe missing=()
  for requirement in "$@"; do
    read -r package probe <<<"$requirement"
    is_present "$package" "$probe" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Tonvella needs system packages that are missing. On Debian or Ubuntu, this installs them:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  return 1
}
