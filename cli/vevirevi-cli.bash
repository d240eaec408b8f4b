# bash completion for vevirevi-cli                        -*- shell-script -*-

_vevirevi_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local command= word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    # After "--" every word is a file name.
    [[ $word == -- ]] && return 0
    [[ -z $command && $word != -* ]] && command=$word
  done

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
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$common --overwrite --palette --" -- "$cur"))
      ;;
    info)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$common --json --" -- "$cur"))
      ;;
  esac
  return 0
}
complete -o default -o bashdefault -F _vevirevi_cli vevirevi-cli
