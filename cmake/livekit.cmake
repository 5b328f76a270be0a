# Generates the C++ classes of LiveKit's FFI protocol from the descriptors that
# scripts/setup extracted from the pinned wheel, and places the native library
# beside the executables that load it.
set(_lk_set ${MV_LIVEKIT_DIR}/livekit_proto.pb)
set(_lk_names ${MV_LIVEKIT_DIR}/protos.txt)
if(NOT EXISTS ${_lk_set} OR NOT EXISTS ${_lk_names} OR NOT EXISTS ${MV_LIVEKIT_DIR}/liblivekit_ffi.so)
  message(FATAL_ERROR "LiveKit files missing in ${MV_LIVEKIT_DIR}: run scripts/setup first")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_lk_set} ${_lk_names})

file(STRINGS ${_lk_names} _lk_protos)
set(_lk_out ${CMAKE_BINARY_DIR}/livekit_proto)
set(_lk_sources)
foreach(proto IN LISTS _lk_protos)
  string(REGEX REPLACE "\\.proto$" "" stem ${proto})
  list(APPEND _lk_sources ${_lk_out}/${stem}.pb.cc ${_lk_out}/${stem}.pb.h)
endforeach()
add_custom_command(
  OUTPUT ${_lk_sources}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lk_out}
  COMMAND protobuf::protoc --descriptor_set_in=${_lk_set} --cpp_out=${_lk_out} ${_lk_protos}
  DEPENDS ${_lk_set} ${_lk_names}
  COMMENT "Generating LiveKit FFI protocol classes")

add_library(mv_livekit_proto STATIC ${_lk_sources})
# Generated code is not ours to warn about, step through or sanitize: it is compiled
# plainly in every build, like the protobuf library it calls (and in a sanitizer build it
# was a fifth of the compile time).
target_compile_options(mv_livekit_proto PRIVATE -w -g0 $<$<BOOL:${MV_SANITIZE}>:-fno-sanitize=all>)
target_include_directories(mv_livekit_proto SYSTEM PUBLIC ${_lk_out})
target_link_libraries(mv_livekit_proto PUBLIC protobuf::libprotobuf)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/bin/liblivekit_ffi.so
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MV_LIVEKIT_DIR}/liblivekit_ffi.so ${CMAKE_BINARY_DIR}/bin/liblivekit_ffi.so
  DEPENDS ${MV_LIVEKIT_DIR}/liblivekit_ffi.so)
add_custom_target(livekit_ffi_library ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/liblivekit_ffi.so)
