# bash completion for kelvoran: commands, sub-actions, options, -dbType words and, after
# up/redo/mark/verify (also planned), the versions of the migration files in the migration directory.

# Options that take a value (the next word when it is not joined by "=").
_kelvoran_text_options="-autoAddColumns -color -confOutput -config -connectTimeout -d -dbType -format -h
  -ignore -indexPrefix -indexSuffix -lockMode -lockTimeout -maxFileSize -migDir -migFileExtn
  -migFilePrefix -migOutput -migTableName -outOfOrder -port -schemaFile -scratchDb -sslMode
  -sslRootCert -statementTimeout -tableLockTimeout -u -url -var -wait"
# One line, so " -name " finds every option, also one at the end of a line above.
_kelvoran_text_options=${_kelvoran_text_options//$'\n'/ }
_kelvoran_switches="-all -allowEmptyDown -ignoreColumnOrder -p -singleTransaction -storeDirectSQL
  -verbose -version -yes -help"
_kelvoran_commands="add create drop up down redo status plan check mark verify drift dump baseline squash import list schema help version"
_kelvoran_subactions="add_column drop_column create_table drop_table add_index drop_index
  rename_table sql repeatable"
_kelvoran_db_types="mysql mariadb postgres postgresql sqlite3 sqlite"

# Values for an option; prints nothing when any word will do.
_kelvoran_values() {
  case "$1" in
    -dbType) echo "$_kelvoran_db_types" ;;
    -color) echo "always never auto" ;;
    -format) echo "text json" ;;
    -outOfOrder) echo "skip refuse apply verify" ;;
    -sslMode) echo "disable allow prefer require verify-ca verify-full" ;;
    -confOutput | -migOutput) echo "json xml" ;;
  esac
}

# A setting as the words typed so far give it (-name=value or -name value), else what the
# configuration file of the working directory says, else the default.
_kelvoran_setting() {
  local option=$1 field=$2 default=$3 i word value=""
  for ((i = 1; i < ${#_kelvoran_words[@]} - 1; i++)); do
    word=${_kelvoran_words[i]}
    case "$word" in
      "$option"=* | "-$option"=*) value=${word#*=} ;;
      "$option" | "-$option") value=${_kelvoran_words[i + 1]} ;;
    esac
  done
  if [[ -z $value && -r kelvoran.conf.json ]]; then
    value=$(sed -n "s/.*\"$field\"[[:space:]]*:[[:space:]]*\"\([^\"]*\)\".*/\1/p" kelvoran.conf.json)
  elif [[ -z $value && -r kelvoran.conf.xml ]]; then
    value=$(sed -n "s/.*<$field>\([^<]*\)<\/$field>.*/\1/p" kelvoran.conf.xml)
  fi
  echo "${value:-$default}"
}

# The versions of the migration files, named <dir><prefix><version>.<format>.<extension>.
_kelvoran_versions() {
  local dir prefix format extension file name
  dir=$(_kelvoran_setting -migDir MigrationDirectory ./)
  format=$(_kelvoran_setting -migOutput MigrationOutputFormat json)
  prefix=$(_kelvoran_setting -migFilePrefix MigrationFilePrefix "")
  extension=$(_kelvoran_setting -migFileExtn MigrationFileExtension klvrn)
  [[ $dir == */ ]] || dir=$dir/
  for file in "$dir$prefix"*."${format,,}.$extension"; do
    [[ -f $file ]] || continue
    name=${file#"$dir$prefix"}
    name=${name%%.*}
    [[ $name =~ ^[0-9]+$ ]] && echo "$name"
  done
}

_kelvoran() {
  local cur i word command="" position=0
  # The words with "name", "=", "value" joined again: bash splits at "=".
  _kelvoran_words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ ${#_kelvoran_words[@]} -gt 1 && ($word == "=" || ${_kelvoran_words[-1]} == *=) &&
      ${_kelvoran_words[-1]} == -* && ${_kelvoran_words[-1]} != *=*=* ]]; then
      _kelvoran_words[-1]+=$word
    else
      _kelvoran_words+=("$word")
    fi
  done
  cur=${_kelvoran_words[-1]}
  COMPREPLY=()

  # Find the command word: options come first, a text option may take the next word.
  local last=$((${#_kelvoran_words[@]} - 1))
  for ((i = 1; i < last; i++)); do
    word=${_kelvoran_words[i]}
    if [[ -n $command ]]; then
      position=$((position + 1))
    elif [[ $word == "--" ]]; then
      command=${_kelvoran_words[i + 1]:-}
      i=$((i + 1))
    elif [[ $word == -* && $word != *=* && " $_kelvoran_text_options " == *" -${word#-} "* ]]; then
      i=$((i + 1))
    elif [[ $word != -* ]]; then
      command=$word
    fi
  done

  if [[ -z $command ]]; then
    local previous=${_kelvoran_words[last - 1]}
    if [[ $cur == -*=* ]]; then
      local name=${cur%%=*}
      COMPREPLY=($(compgen -W "$(_kelvoran_values "-${name#-}")" -- "${cur#*=}"))
    elif [[ $last -gt 1 && $previous == -* && $previous != *=* &&
      " $_kelvoran_text_options " == *" -${previous#-} "* ]]; then
      case "-${previous#-}" in
        -migDir) COMPREPLY=($(compgen -d -- "$cur")) ;;
        -d | -config | -sslRootCert | -schemaFile) COMPREPLY=($(compgen -f -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "$(_kelvoran_values "-${previous#-}")" -- "$cur")) ;;
      esac
    elif [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$_kelvoran_text_options $_kelvoran_switches" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_kelvoran_commands" -- "$cur"))
    fi
    return 0
  fi

  case "$command" in
    add | a)
      [[ $position -eq 0 ]] && COMPREPLY=($(compgen -W "$_kelvoran_subactions" -- "$cur"))
      ;;
    create | c)
      [[ $position -eq 0 ]] && COMPREPLY=($(compgen -W "conf database" -- "$cur"))
      ;;
    drop)
      [[ $position -eq 0 ]] && COMPREPLY=($(compgen -W "database" -- "$cur"))
      ;;
    list | l)
      if [[ $position -eq 0 ]]; then
        COMPREPLY=($(compgen -W "datatypes" -- "$cur"))
      elif [[ $position -eq 1 ]]; then
        COMPREPLY=($(compgen -W "mysql postgresql sqlite3" -- "$cur"))
      fi
      ;;
    status | st)
      if [[ $cur == -format=* || $cur == --format=* ]]; then
        COMPREPLY=($(compgen -W "table json" -- "${cur#*=}"))
      else
        COMPREPLY=($(compgen -W "-exitCode -format" -- "$cur"))
      fi
      ;;
    plan | pl)
      if [[ $cur == -format=* || $cur == --format=* ]]; then
        COMPREPLY=($(compgen -W "text sql" -- "${cur#*=}"))
      elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-offline -format" -- "$cur"))
      else
        local planned=""
        for ((i = 1; i < last; i++)); do
          case "${_kelvoran_words[i]}" in
            up | u | redo | r | down | d) planned=${_kelvoran_words[i]} ;;
          esac
        done
        case "$planned" in
          "") COMPREPLY=($(compgen -W "up down redo" -- "$cur")) ;;
          up | u | redo | r) COMPREPLY=($(compgen -W "$(_kelvoran_versions)" -- "$cur")) ;;
        esac
      fi
      ;;
    dump)
      COMPREPLY=($(compgen -W "-history" -- "$cur"))
      ;;
    baseline)
      COMPREPLY=($(compgen -W "-baselineVersion=" -- "$cur"))
      ;;
    squash)
      COMPREPLY=($(compgen -W "-upTo=" -- "$cur"))
      ;;
    import)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-adopt -historyTable=" -- "$cur"))
      elif [[ $position -eq 0 ]]; then
        COMPREPLY=($(compgen -W "dbmate golang-migrate goose sql-migrate flyway sqitch" -- "$cur"))
      else
        COMPREPLY=($(compgen -d -- "$cur"))
      fi
      ;;
    check | ck)
      if [[ $cur == -format=* || $cur == --format=* ]]; then
        COMPREPLY=($(compgen -W "text json" -- "${cur#*=}"))
      else
        COMPREPLY=($(compgen -W "-format -strict -verify" -- "$cur"))
      fi
      ;;
    up | u | redo | r | verify | vf)
      COMPREPLY=($(compgen -W "$(_kelvoran_versions)" -- "$cur"))
      ;;
    mark)
      # The word after mark says what to record; -upTo bounds only "applied".
      local marking=${_kelvoran_words[last - position]}
      if [[ $position -eq 0 ]]; then
        COMPREPLY=($(compgen -W "applied pending checksum" -- "$cur"))
      elif [[ $cur == -* ]]; then
        [[ $position -eq 1 && $marking == applied ]] && COMPREPLY=($(compgen -W "-upTo" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$(_kelvoran_versions)" -- "$cur"))
      fi
      ;;
  esac
  return 0
}

complete -F _kelvoran kelvoran
