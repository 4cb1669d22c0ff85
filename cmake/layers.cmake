# The loader's layers are folders whose headers are included as
# "<folder>/<file>.h". No target sees the whole tree: each one that owns a
# folder puts on its users' include path (and its own) a folder holding a
# link to that folder alone. A file can therefore include only the folders
# of the targets it links; an include of a layer above it is not found and
# the build fails.
#
# kl_expose_folder(<target> <scope> <folder> [ONLY <subfolder>...]): with
# ONLY, the folder's own headers and the subfolders named, and none of the
# others beside them, so that a layer shows its public parts and keeps the
# private folders of its implementations to themselves.
function(kl_expose_folder target scope folder)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "ONLY")
  string(REPLACE "/" "-" name ${folder})
  set(root ${PROJECT_BINARY_DIR}/layer-headers/${name})
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  if(arg_ONLY)
    # A folder of links of its own, made afresh at each configure so that a
    # header removed since is not left behind. Only links are removed: the
    # folder is never one, nor a whole folder's root.
    string(APPEND root "-public")
    set(links ${root}/${folder})
    if(IS_SYMLINK ${links})
      file(REMOVE ${links})
    endif()
    file(MAKE_DIRECTORY ${links})
    file(GLOB stale LIST_DIRECTORIES true ${links}/*)
    foreach(entry IN LISTS stale)
      if(IS_SYMLINK ${entry})
        file(REMOVE ${entry})
      endif()
    endforeach()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
    foreach(part IN LISTS headers arg_ONLY)
      file(CREATE_LINK ${source}/${part} ${links}/${part} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
  if(WIN32)
    # Trace messages name the file from the top of the tree here too.
    target_compile_options(${target} ${scope} -fmacro-prefix-map=${root}/=)
  endif()
endfunction()
