# Every library Kroventis calls, from Debian, collected in one interface target.
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
find_package(GLEW REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(JPEG REQUIRED)
find_package(X11 REQUIRED)
find_package(wxWidgets 3.2 REQUIRED COMPONENTS gl core base net xml)
include(${wxWidgets_USE_FILE})

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(MUPARSER REQUIRED IMPORTED_TARGET muparser)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SOUNDTOUCH REQUIRED IMPORTED_TARGET soundtouch)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)

find_library(FREEIMAGE_LIB freeimage REQUIRED)
find_library(OSCPACK_LIB oscpack REQUIRED)
find_path(OSCPACK_INCLUDE osc/OscTypes.h PATH_SUFFIXES oscpack REQUIRED)
find_library(PORTMIDI_LIB portmidi REQUIRED)
find_library(SQUISH_LIB squish REQUIRED)
find_library(LZF_LIB lzf REQUIRED)
find_library(LIB3DS_LIB 3ds REQUIRED)

add_library(kro_deps INTERFACE)
target_include_directories(kro_deps INTERFACE ${OSCPACK_INCLUDE} /usr/include/stb)
target_link_libraries(kro_deps INTERFACE
  ${wxWidgets_LIBRARIES}
  GLEW::GLEW OpenGL::GL OpenGL::GLX ${X11_LIBRARIES}
  PkgConfig::FFMPEG PkgConfig::MUPARSER PkgConfig::PORTAUDIO
  PkgConfig::SOUNDTOUCH PkgConfig::MINIZIP PkgConfig::LIBUSB PkgConfig::TINYXML
  ${FREEIMAGE_LIB} ${OSCPACK_LIB} ${PORTMIDI_LIB} ${SQUISH_LIB} ${LZF_LIB} ${LIB3DS_LIB}
  ZLIB::ZLIB OpenSSL::Crypto CURL::libcurl JPEG::JPEG
  Threads::Threads ${CMAKE_DL_LIBS})
