# The core's layers. Each is a static library over src/<name>/ whose include
# root holds only its own folder (as a symbolic link named <name>), so a file
# sees the headers of its own layer and of the layers it links, and an include
# that runs upward does not compile.
set(QX_LAYER_INCLUDE_DIR ${CMAKE_BINARY_DIR}/layer-include)

# qx_layer_root(<target> <folder under src/>): gives <target> the include root of that folder.
function(qx_layer_root target folder)
  string(REPLACE "/" "_" key ${folder})
  string(REGEX REPLACE "/.*" "" top ${folder})
  set(root ${QX_LAYER_INCLUDE_DIR}/${key})
  if(NOT EXISTS ${root}/${top})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${top} ${root}/${top} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# qx_layer(<name> [DIR <folder under src/>] [EXCLUDE <sub-folders of DIR>...] [LINKS <layers or libraries>...])
# The EXCLUDE folders and files are left out: they form targets of their own.
function(qx_layer name)
  cmake_parse_arguments(L "" "DIR" "LINKS;EXCLUDE" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${L_DIR}/*.cpp)
  foreach(sub ${L_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${L_DIR}/${sub}(/|$)")
  endforeach()
  add_library(${name} STATIC ${sources})
  qx_layer_root(${name} ${L_DIR})
  target_link_libraries(${name} PUBLIC ${L_LINKS})
endfunction()
