# Holds the program's files to the rooms that ARCHITECTURE.md's table "The
# rooms" draws, so that the page and the code cannot drift apart:
#   - every file of uninstaller/ is in exactly one room, and every name in the
#     table is a file;
#   - a file includes only headers of its own room and of the rooms its row's
#     "May include" names, and an angle include only when the row names the
#     standard library (a header with no extension) or Windows' headers (any
#     other);
#   - a file whose room may not include Windows' headers has no preprocessor
#     conditional: that code is the same on every system.
# Prints each breach as "file:line: what" and exits 1 when there is any.
#
#   awk -f scripts/layers.awk ARCHITECTURE.md uninstaller/*
#
# The table's second column names files by stem (`run`: run.h and run.cpp)
# or whole (`main.cpp`); text in parentheses describes and is not read. The
# third column lists, separated by commas, rooms (by their name in the first
# column, before any parenthesis, with or without "the"), `header.h`, "the
# standard library", "Windows' headers" or "every room"; after a semicolon,
# "`stem` also ..." allows one file of the room more.

function trim(s) {
  gsub(/^[ \t]+|[ \t]+$/, "", s)
  return s
}

# The text of s outside parentheses.
function unparenthesised(s, out, depth, i, c) {
  out = ""
  depth = 0
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "(") {
      depth++
    } else if (c == ")") {
      if (depth > 0) {
        depth--
      }
    } else if (depth == 0) {
      out = out c
    }
  }
  return out
}

# What an item of the table stands for: a header's name, or a room's or a
# keyword's name in lower case without "the".
function item(s) {
  s = trim(s)
  if (s ~ /^`[^`]+`$/) {
    return substr(s, 2, length(s) - 2)
  }
  s = tolower(s)
  sub(/^the /, "", s)
  return s
}

function breach(where, what) {
  print where ": " what
  failed = 1
}

function basename(path) {
  sub(/.*\//, "", path)
  return path
}

# The items of a "May include" list, into allowed[key, item].
function allow(key, list, where, n, parts, i, it) {
  n = split(list, parts, ",")
  for (i = 1; i <= n; i++) {
    it = item(parts[i])
    if (it != "") {
      allowed[key, it] = 1
      named[it] = where
    }
  }
}

# The current line's include of what, in the room reached, which the file's
# room may not include.
function refuse(what, reached) {
  breach(file ":" FNR, what ": " title[room] " may not include " reached \
    " (ARCHITECTURE.md: " title[room] " may include " rule[room] ")")
}

# Whether the file whose name in the table is token, in room, may include
# what: a room's name, a header's, or a kind of header.
function may(token, room, what) {
  return allowed[room, what] || allowed["file " token, what] || allowed[room, "every room"]
}

BEGIN {
  for (i = 2; i < ARGC; i++) {
    files[basename(ARGV[i])] = ARGV[i]
  }
  keywords["standard library"] = 1
  keywords["windows' headers"] = 1
  keywords["every room"] = 1
}

FNR == NR {
  if (/^#/) {
    intable = ($0 == "## The rooms")
    next
  }
  if (!intable || !/^\|/) {
    next
  }
  if (++row <= 2) {  # the header and the line under it
    next
  }
  split($0, cell, "|")
  where = FILENAME ":" FNR
  room = item(unparenthesised(cell[2]))
  if (room in rooms) {
    breach(where, "a second row of the room " room)
  }
  rooms[room] = 1
  title[room] = trim(unparenthesised(cell[2]))
  rule[room] = trim(unparenthesised(cell[4]))
  rest = unparenthesised(cell[3])
  while (match(rest, /`[^`]+`/)) {
    token = substr(rest, RSTART + 1, RLENGTH - 2)
    rest = substr(rest, RSTART + RLENGTH)
    if (token in roomof) {
      breach(where, "`" token "` is in two rooms, " roomof[token] " and " room)
    }
    roomof[token] = room
    tokenat[token] = where
  }
  n = split(unparenthesised(cell[4]), part, ";")
  allow(room, part[1], where)
  for (i = 2; i <= n; i++) {
    if (match(part[i], /^[ \t]*`[^`]+` also /)) {
      token = item(substr(part[i], 1, RLENGTH - length(" also ")))
      allow("file " token, substr(part[i], RSTART + RLENGTH), where)
    } else {
      breach(where, "cannot read \"" trim(part[i]) "\" (\"`stem` also ...\" after a semicolon)")
    }
  }
  next
}

FNR == 1 {
  file = FILENAME
  base = basename(file)
  stem = base
  sub(/\.(cpp|h)$/, "", stem)
  token = (base in roomof) ? base : stem
  room = (token in roomof) ? roomof[token] : ""
  code = (base ~ /\.(cpp|h)$/)
}

!code || room == "" {
  next
}

/^[ \t]*#[ \t]*include/ {
  line = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
  if (match(line, /^"[^"]+"/)) {
    header = substr(line, 2, RLENGTH - 2)
    if (!(header in files)) {
      breach(file ":" FNR, "#include \"" header "\": no file of uninstaller/ is named so")
      next
    }
    hstem = header
    sub(/\.(cpp|h)$/, "", hstem)
    hroom = (header in roomof) ? roomof[header] : (hstem in roomof) ? roomof[hstem] : ""
    if (hroom == "" || hroom == room || may(token, room, hroom) || may(token, room, header)) {
      next
    }
    refuse("#include \"" header "\"", title[hroom])
  } else if (match(line, /^<[^>]+>/)) {
    header = substr(line, 2, RLENGTH - 2)
    if (header ~ /^[a-z_0-9]+$/) {
      if (!may(token, room, "standard library")) {
        refuse("#include <" header ">", "the standard library")
      }
    } else if (!may(token, room, "windows' headers")) {
      refuse("#include <" header ">", "Windows' headers")
    }
  } else {
    breach(file ":" FNR, "cannot read this include: " $0)
  }
  next
}

/^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|else|endif)([^a-z_0-9]|$)/ {
  if (!may(token, room, "windows' headers")) {
    breach(file ":" FNR, trim($0) ": " title[room] " is the same code on every system, with" \
      " no preprocessor conditional (only the rooms that may include Windows' headers have one)")
  }
}

END {
  if (row <= 2) {
    breach(ARGV[1], "no table under \"## The rooms\"")
  }
  for (it in named) {
    if (!(it in rooms) && !(it in keywords) && !(it in files)) {
      breach(named[it], "\"" it "\" in a \"May include\" is no room, file or kind of header")
    }
  }
  for (base in files) {
    stem = base
    sub(/\.(cpp|h)$/, "", stem)
    if (base in roomof) {
      used[base] = 1
    } else if (stem in roomof) {
      used[stem] = 1
    } else {
      breach(files[base], "in no room of " ARGV[1] "'s table: add it to the row of its room")
    }
  }
  for (token in roomof) {
    if (!(token in used)) {
      breach(tokenat[token], "`" token "` (" title[roomof[token]] ") is no file of uninstaller/")
    }
  }
  exit failed
}
