# Every third-party library the library is built on, gathered behind one interface target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-allocators-1.0
                  gstreamer-video-1.0)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(RapidJSON REQUIRED)
find_package(Threads REQUIRED)

add_library(kx_dependencies INTERFACE)
target_link_libraries(kx_dependencies INTERFACE
  PkgConfig::GST spdlog::spdlog fmt::fmt yaml-cpp pugixml::pugixml Threads::Threads)
target_include_directories(kx_dependencies INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
