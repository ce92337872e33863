# bash completion for ovelfeature

# The text a word of the command line stands for ("my\ dir", "'my dir'", "~/x"), for words
# that hold quotes, backslashes and a tilde alone: anything that could run a command is left as
# it was typed.
_ovelfeature_dequote() {
  local word=$1
  if [[ $word == *[\$\`\(\)\;\&\|\<\>]* ]] || ! eval "word=$word" 2>/dev/null; then
    word=$1
  fi
  printf '%s' "$word"
}

# Sets COMPREPLY to the paths (compgen -d or -f) that `word` starts. Before each goes `prefix`
# ("--root=" when the option and its value are one word); readline then quotes and ends them
# only when there is no prefix, so they are quoted and ended with '/' here otherwise.
_ovelfeature_paths() {
  local kind=$1 word=$2 prefix=$3 path
  local IFS=$'\n'
  COMPREPLY=($(compgen "$kind" -- "$word"))
  if [[ -z $prefix ]]; then
    compopt -o filenames 2>/dev/null
    return
  fi
  compopt -o nospace 2>/dev/null
  local -a quoted=()
  for path in "${COMPREPLY[@]}"; do
    if [[ -d $path ]]; then
      quoted+=("$prefix$(printf '%q' "$path")/")
    else
      quoted+=("$prefix$(printf '%q' "$path") ")
    fi
  done
  COMPREPLY=("${quoted[@]}")
}

_ovelfeature() {
  local -a words=("${COMP_WORDS[@]}")
  local cword=$COMP_CWORD
  local cur=${words[cword]} prev="" prefix=""
  COMPREPLY=()
  local commands="get dump explain lint diff matrix check encode decode help"
  local globals="--root --props --prop --help --version"

  # "--opt=value" is one word when '=' does not break words, else three: "--opt" "=" "value".
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    prefix=$prev=
    cur=${cur#*=}
  elif [[ $cur == "=" ]] && ((cword >= 1)) && [[ ${words[cword - 1]} == --* ]]; then
    prev=${words[cword - 1]}
    cur=""
  elif ((cword >= 2)) && [[ ${words[cword - 1]} == "=" && ${words[cword - 2]} == --* ]]; then
    prev=${words[cword - 2]}
  elif ((cword >= 1)); then
    prev=${words[cword - 1]}
  fi

  # The command is the first word that is neither a global option nor its value. The device
  # options before it are kept, to ask the device for its tags.
  local i command="" command_at=0 device_named=""
  local -a device=()
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --root | --props | --prop)
        local option=${words[i]}
        [[ ${words[i + 1]} == "=" ]] && ((i++))
        ((i++))
        ((i < cword)) && device+=("$option" "$(_ovelfeature_dequote "${words[i]}")")
        ;;
      --root=* | --props=* | --prop=*)
        device+=("${words[i]%%=*}" "$(_ovelfeature_dequote "${words[i]#*=}")")
        ;;
      -*) ;;
      *)
        command=${words[i]}
        command_at=$i
        break
        ;;
    esac
  done
  [[ ${#device[@]} -gt 0 || -n ${OVEL_DEVICE_ROOT:-} || -n ${OVEL_PROPERTY_FILE:-} ]] &&
    device_named=yes

  local value
  value=$(_ovelfeature_dequote "$cur")
  case $prev in
    --root) _ovelfeature_paths -d "$value" "$prefix"; return ;;
    --props) _ovelfeature_paths -f "$value" "$prefix"; return ;;
    --sim | --table) COMPREPLY=($(compgen -P "$prefix" -W "1 2" -- "$cur")); return ;;
    --type) COMPREPLY=($(compgen -P "$prefix" -W "string bool int" -- "$cur")); return ;;
    --format)
      local formats="text json"
      [[ $command == matrix ]] && formats="text csv json html"
      COMPREPLY=($(compgen -P "$prefix" -W "$formats" -- "$cur"))
      return
      ;;
    --prop | --slot | --default | --codes | --networks) return ;;
  esac
  # An option with '=' whose value the tool knows nothing of.
  [[ -n $prefix ]] && return

  local options
  case $command in
    "") COMPREPLY=($(compgen -W "$globals $commands" -- "$cur")); return ;;
    get) options="--sim --slot --type --default --raw --exists --help" ;;
    dump) options="--sim --table --format --help" ;;
    explain) options="--sim --slot --format --help" ;;
    lint) options="--sim --strict --quiet --format --help" ;;
    diff) options="--root --props --prop --format --help" ;;
    matrix) options="--codes --networks --format --help" ;;
    encode) options="--force --help" ;;
    check | decode) options="--help" ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  case $command in
    check | encode | decode | matrix) _ovelfeature_paths -f "$value" "" ;;
    get | explain)
      # The TAG: the first word after the command that is no option or option value.
      for ((i = command_at + 1; i < cword; i++)); do
        case ${words[i]} in
          --sim | --slot | --type | --default | --format) ((i++)) ;;
          -* | =) ;;
          *) return ;;
        esac
      done
      [[ -n $device_named ]] || return
      # Each table's keys as dump writes them ('=' in a key is escaped, so the first one ends
      # it), by element name: the queries add the network themselves. Keys with escapes cannot
      # be typed as they are and are left out.
      local tool
      tool=$(_ovelfeature_dequote "${words[0]}")
      local tags
      tags=$({
        "$tool" "${device[@]}" dump 2>/dev/null
        "$tool" "${device[@]}" dump --table 2 2>/dev/null
      } | sed -n '/^[^=\\]*=/{s/=.*//;s/,.*//;p}' | sort -u)
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$tags" -- "$cur"))
      ;;
  esac
}
complete -F _ovelfeature ovelfeature
