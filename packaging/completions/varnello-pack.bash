# bash completion for varnello-pack

_varnello_pack() {
    local cur prev words cword
    _init_completion || return

    local inputs='@(jpg|jpeg|png|bmp|tga|tiff|exr)'
    local outputs='@(jpg|jpeg|png|bmp|tga|tiff|dds|ktx2)'
    local batch=
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == batch ]] && batch=1 && break
        [[ ${words[i]} == -* ]] || break
    done

    # The studio presets come from the studio file the line names, as the
    # program would read it, or from the one found here.
    local config=()
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == --config && ${words[i + 1]} == = ]]; then
            config=(--config "${words[i + 2]}")
        elif [[ ${words[i]} == --config ]]; then
            config=(--config "${words[i + 1]}")
        elif [[ ${words[i]} == --config=* ]]; then
            config=(--config "${words[i]#--config=}")
        fi
    done
    [[ ${config[1]} == '~/'* ]] && config[1]=$HOME/${config[1]#'~/'}

    case $prev in
        --preset | --from)
            COMPREPLY=($(compgen -W "$("$1" --list-presets --names "${config[@]}" 2>/dev/null)" -- "$cur"))
            return ;;
        -r | -g | -b | -a | --ao | --roughness | --metallic | --height | --smoothness | --detail | --albedo | --normal)
            _filedir "$inputs"
            return ;;
        -o)
            _filedir "$outputs"
            return ;;
        --report)
            _filedir json
            return ;;
        --config)
            _filedir toml
            return ;;
        --depth)
            COMPREPLY=($(compgen -W '8 16' -- "$cur"))
            return ;;
        --gpu)
            COMPREPLY=($(compgen -W 'bc1 bc3 bc4 bc5 bc7 astc4x4 astc6x6 astc8x8' -- "$cur"))
            return ;;
        --mips)
            COMPREPLY=($(compgen -W 'full none' -- "$cur"))
            return ;;
        -s)
            COMPREPLY=($(compgen -W 'default 256x256 512x256 512x512 1024x512 1024x1024 2048x1024 2048x2048 4096x2048 4096x4096 8192x4096 8192x8192' -- "$cur"))
            return ;;
        --white | --invert | --out | --jobs | --shard | --max-size | --range | --flip-green | --require)
            return ;;
    esac

    if [[ -n $batch ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--preset --from --max-size --out --depth -s --gpu --mips --zstd --dry-run --force --overwrite --require --strict --config --print-config --watch --jobs --shard --report --quiet -h --help' -- "$cur"))
        else
            _filedir -d
        fi
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-r -g -b -a --white --invert --depth -s --gpu --mips --zstd -o --preset --ao --roughness --metallic --height --smoothness --detail --albedo --normal --max-size --range --flip-green --list-presets --config -h --help --version' -- "$cur"))
    elif ((cword == 1)); then
        COMPREPLY=($(compgen -W 'batch split' -- "$cur"))
    fi
} &&
    complete -F _varnello_pack varnello-pack
