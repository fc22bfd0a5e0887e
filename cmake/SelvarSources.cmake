# The program's units (everything in Src/ but the entry) and its resources,
# for the main project and the fuzz project alike.
function(selvar_core_sources root sources resources)
  set(_sources)
  foreach(_dir . bus records watch remote control windows platform)
    file(GLOB _found CONFIGURE_DEPENDS ${root}/Src/${_dir}/*.cpp ${root}/Src/${_dir}/*.h)
    list(APPEND _sources ${_found})
  endforeach()
  list(FILTER _sources EXCLUDE REGEX ".*/Src/selvar_main\\.cpp$")
  file(GLOB _resources CONFIGURE_DEPENDS ${root}/Src/resources/*.qrc)
  set(${sources} ${_sources} PARENT_SCOPE)
  set(${resources} ${_resources} PARENT_SCOPE)
endfunction()

# Warnings of the program's own code, as errors. Clang's -Wconversion also
# takes in -Wsign-conversion, which GCC's does not for C++: both compilers
# check the same set.
set(SELVAR_STRICT_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Werror)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND SELVAR_STRICT_WARNINGS -Wno-sign-conversion)
endif()

# The libraries the program's units use, found and linked in one place so
# that the main project and the fuzz project build the same units alike.
macro(selvar_find_libraries)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(Libbacktrace REQUIRED)
  # The graph's plotting library; its imported target needs Qt's print support.
  find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
  find_package(QCustomPlotQt6 REQUIRED)
  # The alarm sounds (QSoundEffect).
  find_package(Qt6 REQUIRED COMPONENTS Multimedia)
  # The web panel: its pages over Qt Network, its live socket over Qt WebSockets, QR codes of its address.
  find_package(Qt6 REQUIRED COMPONENTS Network WebSockets)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  # The home-automation hub's client: MQTT through libmosquitto.
  pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
endmacro()

function(selvar_link_libraries target)
  target_link_libraries(${target} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets nlohmann_json::nlohmann_json
    Libbacktrace::Libbacktrace QCustomPlotQt6::QCustomPlotQt6 Qt6::Multimedia
    Qt6::Network Qt6::WebSockets PkgConfig::QRENCODE PkgConfig::MOSQUITTO)
endfunction()
