# Sourced by the scripts that build, once they are in the repository's folder: which build folder
# they use and how they configure one.

kx_build_folder() {  # caller's folder: prints the build folder, as an absolute path
  # KX_BUILD_DIR is a path typed at the shell, so a relative one starts where the script was
  # started, not in the repository; without it, build/ in the repository.
  local named=${KX_BUILD_DIR:-}
  case $named in
    "") printf '%s\n' "$PWD/build" ;;
    /*) printf '%s\n' "$named" ;;
    *) printf '%s\n' "$1/$named" ;;
  esac
}

kx_configure() {  # folder, cmake arguments...: configures the folder for this repository
  local folder=$1 generator=(-G Ninja)
  shift
  # CMake refuses to switch a configured folder to another generator, so a folder configured
  # before, by hand with CMake's default or by an IDE, keeps the one CMake stored in it.
  if [ -f "$folder/CMakeCache.txt" ]; then
    generator=()
  fi
  cmake -S . -B "$folder" "${generator[@]}" "$@"
}
