# bash completion for ovelfeature
_ovelfeature() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="get dump explain lint diff check encode decode help"
  local globals="--root --props --prop --help --version"

  # The command is the first word that is neither a global option nor its value.
  local i command=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --root | --props | --prop) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --root) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --props) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --sim | --table) COMPREPLY=($(compgen -W "1 2" -- "$cur")); return ;;
    --type) COMPREPLY=($(compgen -W "string bool int" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "text json" -- "$cur")); return ;;
    --prop | --slot | --default) return ;;
  esac

  local options
  case $command in
    "") COMPREPLY=($(compgen -W "$globals $commands" -- "$cur")); return ;;
    get) options="--sim --slot --type --default --raw --exists --help" ;;
    dump) options="--sim --table --format --help" ;;
    explain) options="--sim --slot --format --help" ;;
    lint) options="--sim --strict --format --help" ;;
    diff) options="--root --props --prop --format --help" ;;
    check | encode | decode) options="--help" ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $command == check || $command == encode || $command == decode ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _ovelfeature ovelfeature
