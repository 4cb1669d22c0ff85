# The HID report descriptor parser as a target of its own, so that the
# fuzzer (built apart with clang) takes the very sources the face uses.
add_library(kl_hid_descriptor STATIC ${CMAKE_CURRENT_LIST_DIR}/hid_descriptor.cpp)
if(TARGET kl_platform_api)
  target_link_libraries(kl_hid_descriptor PUBLIC kl_platform_api)
  kl_expose_folder(kl_hid_descriptor PRIVATE platform/linux)
else()
  # Built alone, for the fuzzer.
  target_include_directories(kl_hid_descriptor PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
endif()
