# bash completion for ovelfeature

# The text a word of the command line stands for ("my\ dir", "'my dir'", "~/x"), for words
# that hold quotes, backslashes and a tilde alone: anything that could run a command is left as
# it was typed. With a second argument a leading "~" or "~user" stays as typed: compgen expands
# it itself and gives the paths back with it, as the user wrote them.
_ovelfeature_dequote() {
  local word=$1 tilde=""
  if [[ -n ${2:-} && $word == \~* ]]; then
    tilde=${word%%/*}
    word=${word#"$tilde"}
  fi
  local typed=$word
  if [[ $word == *[\$\`\(\)\;\&\|\<\>]* ]] || ! eval "word=$word" 2>/dev/null; then
    word=$typed
  fi
  printf '%s' "$tilde$word"
}

# The sales codes (kind "base") or network codes (kind "network") the device tree holds, one a
# line, as the tool finds them: the device is the tool and the options given after the kind.
_ovelfeature_codes() {
  local list=codes
  [[ $1 == network ]] && list=networks
  shift
  "$@" matrix --list "$list" 2>/dev/null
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
    # A leading "~" or "~user" unquoted, so that the shell still expands it.
    local tilde=""
    [[ $path == \~* ]] && tilde=${path%%/*}
    local rest=${path#"$tilde"}
    if [[ -d ${path/#\~\//$HOME/} ]]; then
      quoted+=("$prefix$tilde$(printf '%q' "$rest")/")
    else
      quoted+=("$prefix$tilde$(printf '%q' "$rest") ")
    fi
  done
  COMPREPLY=("${quoted[@]}")
}

# Sets COMPREPLY to the lines of `words` that start with `word`, each quoted as the shell needs
# it ("My Code" as My\ Code) and after `prefix`, which stays as typed.
_ovelfeature_words() {
  local prefix=$1 words=$2 word=$3 line
  COMPREPLY=()
  while IFS= read -r line; do
    [[ -n $line && $line == "$word"* ]] && COMPREPLY+=("$prefix$(printf '%q' "$line")")
  done <<<"$words"
}

# The properties the library reads, by their keys.
_ovelfeature_properties="mdc.omc_root ro.csc.sales_code ro.csc.omcnw_code ro.csc.omcnw_code2
ril.NwNmId ril.NwNmId2 mdc.set_partnerid"

# COMPREPLY for the KEY=VALUE `typed` of --prop, after `prefix`: the keys, each with its '='
# and no space after it; after "ro.csc.sales_code=" the sales codes the device tree holds, and
# after a network code property its network codes. `shown` is the part of `typed` that the
# reply must not repeat (the key and '=' that readline took as words of their own).
_ovelfeature_prop() {
  local prefix=$1 typed=$2 shown=$3
  shift 3
  if [[ $typed != *=* ]]; then
    COMPREPLY=($(compgen -P "$prefix" -S = -W "$_ovelfeature_properties" -- "$typed"))
    compopt -o nospace 2>/dev/null
    return
  fi
  local key=${typed%%=*} kind
  case $key in
    ro.csc.sales_code) kind=base ;;
    ro.csc.omcnw_code | ro.csc.omcnw_code2) kind=network ;;
    *) return ;;
  esac
  # The device the line names: its tool and the options before --prop.
  (($# > 1)) || [[ -n ${OVEL_DEVICE_ROOT:-} || -n ${OVEL_PROPERTY_FILE:-} ]] || return
  local codes
  codes=$(_ovelfeature_codes "$kind" "$@")
  local lead=$prefix$key=
  [[ -n $shown ]] && lead=$prefix
  _ovelfeature_words "$lead" "$codes" "$(_ovelfeature_dequote "${typed#*=}")"
}

_ovelfeature() {
  local -a words=("${COMP_WORDS[@]}")
  local cword=$COMP_CWORD
  local cur=${words[cword]} prev="" prefix=""
  COMPREPLY=()
  local commands="get dump explain lint diff matrix check encode decode help"
  local globals="--root --props --prop --help --version -V"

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
        local given=${words[i]}
        # "KEY=VALUE" of --prop is three words where '=' breaks words: "KEY" "=" "VALUE".
        if [[ $option == --prop ]] && ((i + 1 < cword)) && [[ ${words[i + 1]} == "=" ]]; then
          given+="="
          ((i++))
          if ((i + 1 < cword)); then
            ((i++))
            given+=${words[i]}
          fi
        fi
        ((i < cword)) && device+=("$option" "$(_ovelfeature_dequote "$given")")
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

  local value tool
  value=$(_ovelfeature_dequote "$cur" keep-tilde)
  tool=$(_ovelfeature_dequote "${words[0]}")
  case $prev in
    --root) _ovelfeature_paths -d "$value" "$prefix"; return ;;
    --props) _ovelfeature_paths -f "$value" "$prefix"; return ;;
    --sim | --table) COMPREPLY=($(compgen -P "$prefix" -W "1 2" -- "$cur")); return ;;
    --list) COMPREPLY=($(compgen -P "$prefix" -W "codes networks" -- "$cur")); return ;;
    --type) COMPREPLY=($(compgen -P "$prefix" -W "string bool int" -- "$cur")); return ;;
    --format)
      local formats="text json"
      [[ $command == matrix ]] && formats="text csv json html"
      COMPREPLY=($(compgen -P "$prefix" -W "$formats" -- "$cur"))
      return
      ;;
    --codes | --networks)
      [[ -n $device_named ]] || return
      # A comma-separated list: the item after the last comma, the ones before kept; in
      # --networks an item "N1:N2" names the second SIM's code after its colon.
      local done="" kind=base item
      [[ $cur == *,* ]] && done=${cur%,*},
      item=${cur##*,}
      if [[ $prev == --networks ]]; then
        kind=network
        if [[ $item == *:* ]]; then
          done+=${item%%:*}:
          item=${item#*:}
        fi
      fi
      # A sales code once; network codes pair in any way.
      local codes code
      codes=$(_ovelfeature_codes "$kind" "$tool" "${device[@]}" | while read -r code; do
        [[ $kind == base && ,$done == *,"$code",* ]] || printf '%s\n' "$code"
      done)
      _ovelfeature_words "$prefix$done" "$codes" "$(_ovelfeature_dequote "$item")"
      compopt -o nospace 2>/dev/null
      return
      ;;
    --prop)
      # KEY=VALUE: the properties the library reads, then for a code property the codes the
      # tree holds. "KEY=" is one word or, where '=' breaks words, "KEY" "=".
      _ovelfeature_prop "$prefix" "$cur" "" "$tool" "${device[@]}"
      return
      ;;
    --default)
      # Only a bool has values to offer.
      local j
      for ((j = command_at + 1; j < cword; j++)); do
        if [[ ${words[j]} == --type=bool ]] ||
          [[ ${words[j]} == --type && ${words[j + 1]} == bool ]] ||
          [[ ${words[j]} == --type && ${words[j + 1]} == "=" && ${words[j + 2]} == bool ]]; then
          COMPREPLY=($(compgen -P "$prefix" -W "true false" -- "$cur"))
          return
        fi
      done
      return
      ;;
    --disable)
      local rules="loaded absent cannot-read load-error empty-table unreached-table"
      rules+=" other-configuration unused-file misleading-value joined-text"
      rules+=" network-without-plain case-variant"
      COMPREPLY=($(compgen -P "$prefix" -W "$rules" -- "$cur"))
      return
      ;;
    --slot) return ;;
  esac
  # The VALUE of "--prop KEY = VALUE", as readline splits it where '=' breaks words.
  if ((cword >= 3)) && [[ ${words[cword - 1]} == "=" && ${words[cword - 3]} == --prop ]]; then
    _ovelfeature_prop "" "${words[cword - 2]}=$cur" "${words[cword - 2]}=" "$tool" "${device[@]}"
    return
  fi
  # An option with '=' whose value the tool knows nothing of.
  [[ -n $prefix ]] && return

  local options
  case $command in
    "") COMPREPLY=($(compgen -W "$globals $commands" -- "$cur")); return ;;
    get) options="--sim --slot --type --default --raw --exists --format --help" ;;
    dump) options="--sim --table --format --help" ;;
    explain) options="--sim --slot --format --help" ;;
    lint) options="--sim --strict --quiet --all --disable --format --help" ;;
    diff) options="--root --props --prop --format --brief -q --verbose --help" ;;
    matrix) options="--codes --networks --format --list --help" ;;
    encode) options="--force --help" ;;
    check) options="--format --quiet -q --help" ;;
    decode) options="--help" ;;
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
          --sim | --slot | --type | --default | --format)
            ((i++))
            [[ ${words[i]} == "=" ]] && ((i++))
            ;;
          -* | =) ;;
          *) return ;;
        esac
      done
      [[ -n $device_named ]] || return
      # Each table's keys as dump writes them ('=' in a key is escaped, so the first one ends
      # it), by element name: the queries add the network themselves. Keys with escapes cannot
      # be typed as they are and are left out.
      local tags
      tags=$({
        "$tool" "${device[@]}" dump 2>/dev/null
        "$tool" "${device[@]}" dump --table 2 2>/dev/null
      } | sed -n '/^[^=\\]*=/{/^[^=]*=\([ ]\|\\[nrt]\)\{1,\}$/d;s/=.*//;s/,.*//;p}' | sort -u)
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$tags" -- "$cur"))
      ;;
  esac
}
complete -F _ovelfeature ovelfeature
