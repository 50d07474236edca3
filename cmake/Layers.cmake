# tonvella_layer(<name> SOURCES <files> [PUBLIC <libraries>] [PRIVATE <libraries>])
# Makes the static library tonvella::<name>, whose public headers are in include/tonvella/<name>.
function(tonvella_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "SOURCES;PUBLIC;PRIVATE")
  add_library(tonvella_${name} STATIC ${LAYER_SOURCES})
  add_library(tonvella::${name} ALIAS tonvella_${name})
  target_include_directories(tonvella_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tonvella_${name} PUBLIC ${LAYER_PUBLIC} PRIVATE ${LAYER_PRIVATE})
endfunction()
