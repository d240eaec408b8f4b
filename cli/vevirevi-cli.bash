# bash completion for vevirevi-cli                        -*- shell-script -*-

_vevirevi_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command= word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      # After "--" every word is a file name.
      --) return 0 ;;
      # Their value is no command.
      -o | --output | -j | --jobs) ((i++)) ;;
      -*) ;;
      *) [[ -z $command ]] && command=$word ;;
    esac
  done

  case $prev in
    -o | --output)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return 0
      ;;
    -j | --jobs) return 0 ;;
  esac

  local common='--silent --warnings --yes --no --help --version'
  case $command in
    '')
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$common" -- "$cur"))
      else
        COMPREPLY=($(compgen -W 'convert info' -- "$cur"))
      fi
      ;;
    convert)
      # Empty for a file name: the shell's own file completion takes over.
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$common --overwrite --palette --reorder-rows -o --output -j --jobs --progress-json --" -- "$cur"))
      ;;
    info)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$common --json --" -- "$cur"))
      ;;
  esac
  return 0
}
complete -o default -o bashdefault -F _vevirevi_cli vevirevi-cli
