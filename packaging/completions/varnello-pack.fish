# fish completion for varnello-pack

set -l plain 'not __fish_seen_subcommand_from batch'
set -l batch '__fish_seen_subcommand_from batch'
set -l inputs .jpg .jpeg .png .bmp .tga .tiff .exr
set -l outputs .jpg .jpeg .png .bmp .tga .tiff .dds .ktx2
set -l sizes default 256x256 512x256 512x512 1024x512 1024x1024 2048x1024 2048x2048 4096x2048 4096x4096 8192x4096 8192x8192

complete -c varnello-pack -f

# The presets, the studio file's among them: the one the line names, as the
# program would read it, or the one found here.
function __varnello_pack_presets
    set -l config
    set -l tokens (commandline -opc)
    for i in (seq (count $tokens))
        switch $tokens[$i]
            case --config
                set config --config $tokens[(math $i + 1)]
            case '--config=*'
                set config --config (string replace -- --config= '' $tokens[$i])
        end
    end
    set config (string replace -r -- '^~/' "$HOME/" $config)
    varnello-pack --list-presets --names $config 2>/dev/null
end
complete -c varnello-pack -n "$plain; and __fish_is_first_token" -a batch -d 'pack every texture set under folders'

complete -c varnello-pack -n $plain -s r -r -F -a "(__fish_complete_suffix $inputs)" -d 'red channel source'
complete -c varnello-pack -n $plain -s g -r -F -a "(__fish_complete_suffix $inputs)" -d 'green channel source'
complete -c varnello-pack -n $plain -s b -r -F -a "(__fish_complete_suffix $inputs)" -d 'blue channel source'
complete -c varnello-pack -n $plain -s a -r -F -a "(__fish_complete_suffix $inputs)" -d 'alpha channel source'
complete -c varnello-pack -n $plain -l ao -r -F -a "(__fish_complete_suffix $inputs)" -d 'ambient occlusion file'
complete -c varnello-pack -n $plain -l roughness -r -F -a "(__fish_complete_suffix $inputs)" -d 'roughness file'
complete -c varnello-pack -n $plain -l metallic -r -F -a "(__fish_complete_suffix $inputs)" -d 'metallic file'
complete -c varnello-pack -n $plain -l height -r -F -a "(__fish_complete_suffix $inputs)" -d 'height file'
complete -c varnello-pack -n $plain -l smoothness -r -F -a "(__fish_complete_suffix $inputs)" -d 'smoothness file'
complete -c varnello-pack -n $plain -l detail -r -F -a "(__fish_complete_suffix $inputs)" -d 'detail mask file'
complete -c varnello-pack -n $plain -l albedo -r -F -a "(__fish_complete_suffix $inputs)" -d 'albedo file'
complete -c varnello-pack -n $plain -l normal -r -F -a "(__fish_complete_suffix $inputs)" -d 'tangent-space normal map'
complete -c varnello-pack -l max-size -x -d 'largest side'
complete -c varnello-pack -n $plain -l range -x -d 'float range LO:HI'
complete -c varnello-pack -n $plain -l flip-green -x -d 'normal channels flipped (rgba) or normal'
complete -c varnello-pack -n $plain -s o -r -F -a "(__fish_complete_suffix $outputs)" -d 'output image'
complete -c varnello-pack -n $plain -l white -x -d 'empty channels that are white (rgb)'
complete -c varnello-pack -n $plain -l invert -x -d 'channels inverted (rgba)'
complete -c varnello-pack -n $plain -l list-presets -d 'show every preset'
complete -c varnello-pack -n $plain -l version -d 'show the version'
complete -c varnello-pack -s h -l help -d 'show the help'

complete -c varnello-pack -l preset -x -a '(__varnello_pack_presets)' -d 'engine channel layout'
complete -c varnello-pack -l config -r -F -a "(__fish_complete_suffix .toml)" -d 'studio file'
complete -c varnello-pack -l depth -x -a '8 16' -d 'bits per sample'
complete -c varnello-pack -l gpu -x -a 'bc1 bc3 bc4 bc5 bc7 astc4x4 astc6x6 astc8x8' -d 'GPU-ready format'
complete -c varnello-pack -l mips -x -a 'full none' -d 'mip chain'
complete -c varnello-pack -l zstd -d 'KTX2 levels supercompressed with zstd'
complete -c varnello-pack -s s -x -a "$sizes" -d 'output size'

complete -c varnello-pack -n $batch -a '(__fish_complete_directories)'
complete -c varnello-pack -n $batch -l out -x -d 'output template'
complete -c varnello-pack -n $batch -l from -x -a '(__varnello_pack_presets)' -d 'sets are packed maps of this preset'
complete -c varnello-pack -n $batch -l dry-run -d 'write nothing, show the plan'
complete -c varnello-pack -n $batch -l force -d 'rewrite every output'
complete -c varnello-pack -n $batch -l overwrite -d 'also replace outputs the batch did not write'
complete -c varnello-pack -n $batch -l require -x -d 'roles a set must have'
complete -c varnello-pack -n $batch -l strict -d 'maps of different sizes fail their set'
complete -c varnello-pack -n $batch -l print-config -d 'print the rules in force'
complete -c varnello-pack -n $batch -l watch -d 'then pack again what is saved'
complete -c varnello-pack -n $batch -l jobs -x -d 'sets packed at once'
complete -c varnello-pack -n $batch -l shard -x -d 'share K/N of the sets'
complete -c varnello-pack -n $batch -l report -r -F -d 'JSON report, - for standard output'
complete -c varnello-pack -n $batch -l quiet -d 'print failures only'
