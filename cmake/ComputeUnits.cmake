# The computation units that need neither Qt, ALSA nor any other library
set(CMAKE_AUTOMOC OFF)
# (the effects, the FFT, the G.711 and ADPCM encoders, the RIFF and WAV
# reader) with their unit tests, and googletest built from its source: what a
# build for another machine can make and run without that machine's
# libraries (scripts/test.sh builds it for arm64 and runs it under qemu-user).
# The codecs' tests go through the WAV writer and its codec table, which need
# libsoxr and libgsm, so only their code is built here.
set(QUILLET_COMPUTE_SOURCES
  effects/IIRFilter.cpp effects/BiquadCascade.cpp effects/clsDSP.cpp
  vis/clsFourier.cpp
  codecs/G711Encoder.cpp codecs/ImaAdpcmEncoder.cpp codecs/MsAdpcmEncoder.cpp
  mp3/RiffFile.cpp mp3/cWavReader.cpp
  platform/RaisedError.cpp platform/posix/PosixFile.cpp platform/posix/AppInfo.cpp)
list(TRANSFORM QUILLET_COMPUTE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)
add_library(quillet_compute STATIC ${QUILLET_COMPUTE_SOURCES})
target_include_directories(quillet_compute PUBLIC ${CMAKE_SOURCE_DIR}/src)

set(QUILLET_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "googletest's source (Debian's googletest package)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUILLET_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()
foreach(test_source effects/IIRFilter_test effects/BiquadCascade_test effects/clsDSP_test
                    vis/clsFourier_test mp3/RiffFile_test mp3/cWavReader_test)
  get_filename_component(test_name ${test_source} NAME)
  add_executable(${test_name} ${CMAKE_SOURCE_DIR}/tests/${test_source}.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
  target_include_directories(${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${test_name} PRIVATE quillet_compute GTest::gtest_main)
  add_test(NAME ${test_name} COMMAND ${test_name})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 600)
endforeach()
