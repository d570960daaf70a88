# The compile flags that the engine's results depend on, as INTERFACE targets
# that the targets needing them link (so they do not reach code built from
# outside sources, such as GoogleTest in the Windows build).
#
# quelmarn_exact_math: every floating-point step is evaluated as written, in
# IEEE double precision: no fused multiply-add, no fast-math, and on 32-bit
# x86 SSE2 in place of the x87 unit, whose 80-bit intermediates change the
# last bits. The engine links it PUBLIC, so whatever links the engine (the
# module, the tool, the tests, the benchmarks, the fuzz targets) computes as
# it does; the test support links it too, for the tests that recompute
# results and compare them bit for bit without the engine.
add_library(quelmarn_exact_math INTERFACE)
target_compile_options(quelmarn_exact_math INTERFACE -ffp-contract=off -fno-fast-math)
# (WebAssembly computes in IEEE doubles as written: Emscripten names its
# processor x86 all the same, and takes no SSE flags.)
if(NOT EMSCRIPTEN AND (CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
   (CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86")))
  target_compile_options(quelmarn_exact_math INTERFACE -msse2 -mfpmath=sse)
endif()

# quelmarn_engine_code: the engine and the host interface, linked PRIVATE by
# them alone. Nothing there throws, and nothing may unwind into the host; no
# RTTI. Exact arithmetic comes with it.
add_library(quelmarn_engine_code INTERFACE)
target_compile_options(quelmarn_engine_code INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_link_libraries(quelmarn_engine_code INTERFACE quelmarn_exact_math)
