# The consumer as each outside CMake project here builds it (include this after the component is
# found or added):
# - `consumer`, with the consumer's own headers (own/) in a folder searched after the
#   component's include path, and the include path the component gives it written to
#   include-path.txt beside it, for check.sh;
# - where shared objects are ELF ones, `consumer_plugin`, the same source as a shared object that
#   links the component, and `consumer_loader`, which loads it.
add_executable(consumer ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp)
target_link_libraries(consumer PRIVATE hashnet::net)
target_compile_options(consumer PRIVATE -idirafter ${CMAKE_CURRENT_LIST_DIR}/own)
file(GENERATE OUTPUT $<TARGET_FILE_DIR:consumer>/include-path.txt
     CONTENT "$<TARGET_PROPERTY:hashnet::net,INTERFACE_INCLUDE_DIRECTORIES>\n")
if(WIN32)
  # A self-contained Windows program, as one that runs under wine must be.
  target_link_options(consumer PRIVATE -static)
else()
  add_library(consumer_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp)
  target_link_libraries(consumer_plugin PRIVATE hashnet::net)
  target_compile_definitions(consumer_plugin PRIVATE CONSUMER_PLUGIN)
  target_compile_options(consumer_plugin PRIVATE -idirafter ${CMAKE_CURRENT_LIST_DIR}/own)
  add_executable(consumer_loader ${CMAKE_CURRENT_LIST_DIR}/plugin_loader.cpp)
  target_compile_definitions(consumer_loader
                             PRIVATE CONSUMER_PLUGIN_PATH="$<TARGET_FILE:consumer_plugin>")
  target_link_libraries(consumer_loader PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(consumer_loader consumer_plugin)
endif()
