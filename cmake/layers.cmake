# Each layer's headers are included as "<layer>/<file>.h". A target sees a layer's headers only
# when it links that layer's target (or is that target): every layer gets a folder in the build
# tree holding one link, <layer> -> the layer's source folder, and its target adds that folder to
# its include path. So an include of a layer a target does not link fails to compile.
set(PAGORAX_LAYER_INCLUDE_ROOT "${PROJECT_BINARY_DIR}/layer-include")

# pagorax_layer_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <layer>): gives <target> the headers
# of <layer> (a folder of the source tree), with the scope of target_include_directories.
function(pagorax_layer_headers target scope layer)
    set(folder "${PAGORAX_LAYER_INCLUDE_ROOT}/${layer}")
    file(MAKE_DIRECTORY "${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${layer}" "${folder}/${layer}" SYMBOLIC)
    target_include_directories(${target} ${scope} "${folder}")
endfunction()
