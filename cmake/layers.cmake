# The loader's layers are folders whose headers are included as
# "<folder>/<file>.h". No target sees the whole tree: each one that owns a
# folder puts on its users' include path (and its own) a folder holding a
# link to that folder alone. A file can therefore include only the folders
# of the targets it links; an include of a layer above it is not found and
# the build fails.
function(kl_expose_folder target scope folder)
  set(root ${PROJECT_BINARY_DIR}/layer-headers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
  if(WIN32)
    # Trace messages name the file from the top of the tree here too.
    target_compile_options(${target} ${scope} -fmacro-prefix-map=${root}/=)
  endif()
endfunction()
