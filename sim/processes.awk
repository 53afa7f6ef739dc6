# Simulated device: the processes of package `pkg` that belong to this
# simulated device, as "<pid> <process name> <rss pages>" lines in the order
# of their process ids. Arguments: /proc/<pid>/cmdline files (already those
# whose command line starts with the package name). A process counts when
# its name is the package or "<package>:<suffix>", and when one of its
# arguments is `marker` (the app body of this device), so that simulated
# devices on one machine never see each other's apps. Everything is read
# here, with no program started per process: a dumpsys that is slow on a
# busy machine is killed by the agent's own limit.

BEGIN {
  count = 0
  for (i = 1; i < ARGC; i++) {
    file = ARGV[i]
    RS = "\0"
    name = ""
    first = 1
    ours = 0
    while ((getline field < file) > 0) {
      if (first) name = field
      first = 0
      if (field == marker) ours = 1
    }
    close(file)
    if (!ours || (name != pkg && index(name, pkg ":") != 1)) continue

    pid = file
    sub(/^\/proc\//, "", pid)
    sub(/\/cmdline$/, "", pid)
    RS = "\n"
    pages = 0
    statm = "/proc/" pid "/statm"
    if ((getline line < statm) > 0) {
      split(line, words, " ")
      pages = words[2]
    }
    close(statm)

    # Insertion by process id: a package has a handful of processes.
    at = ++count
    while (at > 1 && pids[at - 1] > pid + 0) {
      pids[at] = pids[at - 1]
      lines[at] = lines[at - 1]
      at--
    }
    pids[at] = pid + 0
    lines[at] = pid " " name " " pages
  }
  for (i = 1; i <= count; i++) print lines[i]
  exit
}
