# bash completion for tolvar -*- shell-script -*-

# The part names, as "tolvar parts" lists them (indented lines under each series).
_tolvar_parts() {
    "${1:-tolvar}" parts 2>/dev/null | awk '/^  [^ ]/ { print $1 }'
}

_tolvar() {
    local cur prev words cword
    _init_completion -n = || return

    local commands="parts image program offline firmware zpf check-update setup"
    local adapter="--yes --sim --sim-arg --help"

    # The command is the first word that is not an option.
    local i command="" sub=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                if [[ -z $command ]]; then command=${words[i]}
                elif [[ -z $sub ]]; then sub=${words[i]}; fi
                ;;
        esac
    done

    case $prev in
        --part)
            COMPREPLY=($(compgen -W "$(_tolvar_parts "${words[0]}")" -- "$cur"))
            return ;;
        -o | --bmp | --pdf)
            _filedir
            return ;;
        --mdk)
            _filedir -d
            return ;;
        --option)
            COMPREPLY=($(compgen -W "SWDP=on SWDP=off IWDGMODE=on IWDGMODE=off IWDGINTMASK=on IWDGINTMASK=off IWDGON=on IWDGON=off" -- "$cur"))
            return ;;
        --iap | --iwdgcnt | --max-counter | --serial-string | --serial-number | --serial-address | \
            --sim-arg | --to | --from | --part-no)
            return ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options=""
    case $command in
        parts | check-update) options="--help" ;;
        image) options="--part -o --truncate --help" ;;
        program) options="--part --iap --option --iwdgcnt --truncate $adapter" ;;
        offline) options="--part --max-counter --serial-string --serial-number --serial-address --auto-increment $adapter" ;;
        firmware) options="--check --update $adapter" ;;
        zpf)
            case $sub in
                "") COMPREPLY=($(compgen -W "save info form --help" -- "$cur")); return ;;
                save) options="--part --option --help" ;;
                info) options="--help" ;;
                form) options="--to --from --part-no --bmp --pdf --help" ;;
            esac ;;
        setup)
            case $sub in
                "") COMPREPLY=($(compgen -W "install uninstall status firmware-update --help" -- "$cur")); return ;;
                install | uninstall | status) options="--mdk --help" ;;
                firmware-update) options="--help" ;;
            esac ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _filedir
    fi
} && complete -F _tolvar tolvar
