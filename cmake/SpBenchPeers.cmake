# The peers that some benchmarks time beside the library (scripts/packages/bench_peers.txt):
# sp_peer_opencv (OpenCV's core, imgproc and objdetect: the Haar cascade and the bilateral
# filter) and sp_peer_dlib (dlib: the 68-point shape predictor), each defined only when found,
# with SP_PEER_OPENCV or SP_PEER_DLIB set for the benchmark's source. Without them the benchmarks
# build and leave their peer rows out.
find_path(SP_OPENCV_INCLUDE opencv2/objdetect.hpp PATH_SUFFIXES opencv4)
find_library(SP_OPENCV_CORE opencv_core)
find_library(SP_OPENCV_IMGPROC opencv_imgproc)
find_library(SP_OPENCV_OBJDETECT opencv_objdetect)
if(SP_OPENCV_INCLUDE AND SP_OPENCV_CORE AND SP_OPENCV_IMGPROC AND SP_OPENCV_OBJDETECT)
  add_library(sp_peer_opencv INTERFACE)
  target_include_directories(sp_peer_opencv SYSTEM INTERFACE ${SP_OPENCV_INCLUDE})
  target_link_libraries(sp_peer_opencv INTERFACE ${SP_OPENCV_OBJDETECT} ${SP_OPENCV_IMGPROC} ${SP_OPENCV_CORE})
  target_compile_definitions(sp_peer_opencv INTERFACE SP_PEER_OPENCV=1)
endif()
find_package(dlib QUIET)
if(TARGET dlib::dlib)
  add_library(sp_peer_dlib INTERFACE)
  target_link_libraries(sp_peer_dlib INTERFACE dlib::dlib)
  target_compile_definitions(sp_peer_dlib INTERFACE SP_PEER_DLIB=1)
endif()
