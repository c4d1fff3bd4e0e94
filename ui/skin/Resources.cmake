# Packs the skin archive and links the resources into a target.
function(autoupdate_add_resources target)
endfunction()
