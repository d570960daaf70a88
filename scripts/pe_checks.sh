# shellcheck shell=bash
# The checks of a Windows binary, for the Windows stage and the package
# stage alike. Each takes the objdump of the binary's architecture
# (i686-w64-mingw32-objdump or x86_64-w64-mingw32-objdump) and the file,
# prints "ok: ..." or "FAILED: ...", and returns 0 or 1. Source it after
# lib.sh. (objdump's output is taken whole before it is searched: a grep -q
# that stops early would cut the pipe and, under pipefail, fail the check.)

# pe_is OBJDUMP FILE FORMAT: FILE is a PE of FORMAT ("PE32" or "PE32+").
pe_is() {
  local headers
  headers="$("$1" -p "$2")"
  if grep -q "Magic.*($3)" <<<"$headers"; then
    echo "ok: $(basename "$2") is $3"
  else
    echo "FAILED: $2 is not $3"
    return 1
  fi
}

# pe_exports_exactly OBJDUMP FILE NAME...: the export table holds exactly the
# names given (in any order).
pe_exports_exactly() {
  local objdump="$1" file="$2" exports expected
  shift 2
  exports="$("$objdump" -p "$file" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
             sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
  expected="$(printf '%s\n' "$@" | sort | tr '\n' ' ')"
  if [ "$exports" = "$expected" ]; then
    echo "ok: $(basename "$file") exports exactly: $exports"
  else
    echo "FAILED: $file exports '$exports', expected '$expected'"
    return 1
  fi
}

# pe_system_imports_only OBJDUMP FILE: FILE imports the system's DLLs alone
# (KERNEL32 and msvcrt; the runtimes are built in).
pe_system_imports_only() {
  local imports name ok=0
  imports="$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')"
  for name in $imports; do
    case "${name,,}" in
      kernel32.dll|msvcrt.dll) ;;
      *) echo "FAILED: $2 imports a DLL that Windows does not ship: $name"; ok=1 ;;
    esac
  done
  [ "$ok" -eq 0 ] && echo "ok: $(basename "$2") imports the system's DLLs alone: $imports"
  return "$ok"
}

# pe_stripped OBJDUMP FILE: FILE holds no debug sections.
pe_stripped() {
  local sections
  sections="$("$1" -h "$2")"
  if grep -q '\.debug_' <<<"$sections"; then
    echo "FAILED: $2 is not stripped"
    return 1
  fi
  echo "ok: $(basename "$2") is stripped"
}

# The names the module and the library export.
PE_MODULE_EXPORTS=(DllMain dyn_nad_close dyn_nad_forward dyn_nad_init dyn_nad_reverse)
# shellcheck disable=SC2207 # one name a word
PE_LIBRARY_EXPORTS=($(sed -n 's/^QUELMARN_API [^(]*[ *]\(quelmarn_[a-z_]*\)(.*/\1/p' \
                       "$QUELMARN_ROOT/library/quelmarn.h" | sort -u))
