# bash completion for tolvar -*- shell-script -*-

# The part names, as "tolvar parts" lists them (indented lines under each series).
_tolvar_parts() {
    "${1:-tolvar}" parts 2>/dev/null | awk '/^  [^ ]/ { print $1 }'
}

_tolvar() {
    local cur prev words cword
    _init_completion -n = || return

    local commands="parts list image program verify read erase offline firmware zpf check-update setup"
    local common="-h --help -q --quiet -v --verbose --json"
    local code="--format --allow-partial"
    local adapter="-y --yes --sim --sim-arg --probe --wait"
    local line="--all --repeat --log --dry-run"

    # The command is the first word that is not an option, the action the second.
    local i command="" sub=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                case ${words[i - 1]} in
                    # the value of an option is not a command
                    -p | --part | -o | --output | --iap | --option | --iwdgcnt | --format | --max-counter | \
                        --serial-string | --serial-number | --serial-address | --sim-arg | --probe | --mdk | --length | \
                        --to | --from | --part-no | --bmp | --pdf) continue ;;
                esac
                if [[ -z $command ]]; then command=${words[i]}
                elif [[ -z $sub ]]; then sub=${words[i]}; fi
                ;;
        esac
    done

    case $prev in
        -p | --part)
            # tolvar takes a part name in any letter case: so does its completion.
            local name
            COMPREPLY=()
            for name in $(_tolvar_parts "${words[0]}"); do
                if [[ ${name,,} == "${cur,,}"* ]]; then COMPREPLY+=("$name"); fi
            done
            return ;;
        -o | --output | --bmp | --pdf)
            _filedir
            return ;;
        --mdk)
            _filedir -d
            return ;;
        --format)
            COMPREPLY=($(compgen -W "bin hex srec elf" -- "$cur"))
            return ;;
        --option)
            COMPREPLY=($(compgen -W "SWDP=on SWDP=off IWDGMODE=on IWDGMODE=off IWDGINTMASK=on IWDGINTMASK=off IWDGON=on IWDGON=off" -- "$cur"))
            return ;;
        --iap | --iwdgcnt | --max-counter | --serial-string | --serial-number | --serial-address | \
            --sim-arg | --probe | --to | --from | --part-no | --length)
            return ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands -h --help --version" -- "$cur"))
        return
    fi

    local options=""
    case $command in
        parts | list | check-update) options="$common" ;;
        image) options="$common -p --part -o --output --truncate $code --allow-empty" ;;
        program) options="$common -p --part --iap --option --iwdgcnt --truncate --skip-unchanged $code --allow-empty $adapter $line" ;;
        verify) options="$common -p --part --iap $code $adapter $line" ;;
        read) options="$common -o --output -p --part --address --length $adapter" ;;
        erase) options="$common -p --part $adapter $line" ;;
        offline) options="$common -p --part --max-counter --serial-string --serial-number --serial-address --auto-increment $code $adapter $line" ;;
        firmware) options="$common --check --update $adapter $line" ;;
        zpf)
            case $sub in
                "")
                    [[ $cur != -* ]] && { COMPREPLY=($(compgen -W "save info form" -- "$cur")); return; }
                    options="$common" ;;
                save) options="$common -p --part --option --truncate $code --allow-empty" ;;
                info) options="$common" ;;
                form) options="$common --to --from --part-no --bmp --pdf" ;;
            esac ;;
        setup)
            case $sub in
                "")
                    [[ $cur != -* ]] && { COMPREPLY=($(compgen -W "install uninstall status firmware-update" -- "$cur")); return; }
                    options="$common" ;;
                install | uninstall | status) options="$common --mdk" ;;
                firmware-update) options="$common --probe" ;;
            esac ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _filedir
    fi
} && complete -F _tolvar tolvar
