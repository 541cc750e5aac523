# The OpenMP build of OpenBLAS, linked by its full path. The binaries carry a RUNPATH on its
# folder so the pthread build is never the one loaded.
set(ORVALIS_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT ORVALIS_MULTIARCH)
  set(ORVALIS_MULTIARCH x86_64-linux-gnu)
endif()
set(OPENBLAS_OPENMP_DIR "/usr/lib/${ORVALIS_MULTIARCH}/openblas-openmp")
set(OPENBLAS_OPENMP_LIBRARY "${OPENBLAS_OPENMP_DIR}/libopenblas.so")
set(OPENBLAS_OPENMP_INCLUDE "/usr/include/${ORVALIS_MULTIARCH}/openblas-openmp")
if(NOT EXISTS "${OPENBLAS_OPENMP_LIBRARY}")
  message(FATAL_ERROR "OpenBLAS (OpenMP build) not found at ${OPENBLAS_OPENMP_LIBRARY}; run scripts/install-deps")
endif()

add_library(orvalis_openblas INTERFACE)
target_include_directories(orvalis_openblas SYSTEM INTERFACE "${OPENBLAS_OPENMP_INCLUDE}")
target_link_libraries(orvalis_openblas INTERFACE "${OPENBLAS_OPENMP_LIBRARY}" OpenMP::OpenMP_CXX)
target_link_options(orvalis_openblas INTERFACE "-Wl,--enable-new-dtags" "-Wl,-rpath,${OPENBLAS_OPENMP_DIR}")
