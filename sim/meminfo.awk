# Simulated device: formats a "dumpsys meminfo <pkg>" report the way recent
# Android versions print it. Input: one line "<pid> <process name> <rss
# pages>" per process of the package. The Objects counters move over time
# (with the epoch seconds, `now`); the uptime comes from /proc/uptime.

function row(label, pss, pd, pc, swap, rss, hs, ha, hf) {
  if (hs == "")
    printf "%13s %8d %8d %8d %8d %8d\n", label, pss, pd, pc, swap, rss
  else
    printf "%13s %8d %8d %8d %8d %8d %8d %8d %8d\n", label, pss, pd, pc, swap, rss, hs, ha, hf
}

function section(pid, name, rss_kb, n,    main, views, java, native, code, stack, gfx, other, sys, total) {
  main = (index(name, ":") == 0)
  # Counters that change from one second to the next, as an app's views
  # and contexts come and go.
  views = (main ? 180 : 12) + (now + n) % 23
  java = 9000 + (now % 97) * 10
  native = int(rss_kb / 3) + 4000
  code = 5200
  stack = 612
  gfx = main ? 4200 : 0
  other = 1930
  sys = 4380
  total = java + native + code + stack + gfx + other + sys
  if (rss_kb < total) rss_kb = total + 20000

  printf "** MEMINFO in pid %d [%s] **\n", pid, name
  printf "%13s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "Pss", "Private", "Private", "SwapPss", "Rss", "Heap", "Heap", "Heap"
  printf "%13s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "Total", "Dirty", "Clean", "Dirty", "Total", "Size", "Alloc", "Free"
  printf "%13s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "------", "------", "------", "------", "------", "------", "------", "------"
  row("Native Heap", native, native - 40, 0, 12, native + 1700, native + 5000, native - 300, 5300)
  row("Dalvik Heap", java - 3400, java - 3450, 0, 8, java - 1900, 12288, java - 4000, 12288 - java + 4000)
  row("Dalvik Other", 1312, 1208, 0, 0, 1988)
  row("Stack", stack, stack, 0, 0, stack + 4)
  row("Ashmem", 2, 0, 0, 0, 12)
  row("Other dev", 16, 0, 12, 0, 268)
  row(".so mmap", 2410, 132, 1184, 4, 25870)
  row(".jar mmap", 1268, 0, 96, 0, 31240)
  row(".apk mmap", 578, 0, 312, 0, 2144)
  row(".ttf mmap", 46, 0, 0, 0, 212)
  row(".dex mmap", 3480, 8, 3012, 0, 6196)
  row(".oat mmap", 118, 0, 4, 0, 2172)
  row(".art mmap", 4540, 4208, 24, 12, 12480)
  row("Other mmap", 38, 4, 0, 0, 812)
  row("GL mtrack", gfx, gfx, 0, 0, gfx)
  row("Unknown", 884, 876, 0, 4, 1036)
  row("TOTAL", total, total - 4700, 4632, 40, rss_kb, native + 5000 + 12288, native + java - 4300, 5300 + 12288 - java + 4000)
  print ""
  print " App Summary"
  printf "%21s %8s %21s %8s\n", "", "Pss(KB)", "", "Rss(KB)"
  printf "%21s %8s %21s %8s\n", "", "------", "", "------"
  printf "%21s %8d %21s %8d\n", "Java Heap:", java - 3400 + 4540, "", java + 10580
  printf "%21s %8d %21s %8d\n", "Native Heap:", native - 40, "", native + 1700
  printf "%21s %8d %21s %8d\n", "Code:", code, "", 67834
  printf "%21s %8d %21s %8d\n", "Stack:", stack, "", stack + 4
  printf "%21s %8d %21s %8d\n", "Graphics:", gfx, "", gfx
  printf "%21s %8d\n", "Private Other:", other
  printf "%21s %8d\n", "System:", sys
  printf "%21s %8s %21s %8d\n", "Unknown:", "", "", 5412
  print ""
  printf "%21s %8d %21s %8d %21s %8d\n", "TOTAL PSS:", total, "TOTAL RSS:", rss_kb, "TOTAL SWAP PSS:", 40
  print ""
  print " Objects"
  printf "%21s %8d %21s %8d\n", "Views:", views, "ViewRootImpl:", main ? 2 : 0
  printf "%21s %8d %21s %8d\n", "AppContexts:", main ? 7 : 3, "Activities:", main ? 1 + now % 2 : 0
  printf "%21s %8d %21s %8d\n", "Assets:", 22, "AssetManagers:", 0
  printf "%21s %8d %21s %8d\n", "Local Binders:", main ? 41 : 12, "Proxy Binders:", main ? 47 : 19
  printf "%21s %8d %21s %8d\n", "Parcel memory:", 14, "Parcel count:", 58
  printf "%21s %8d %21s %8d\n", "Death Recipients:", main ? 3 : 1, "OpenSSL Sockets:", main ? now % 3 : 0
  printf "%21s %8d\n", "WebViews:", 0
  print ""
  print " SQL"
  printf "%21s %8d\n", "MEMORY_USED:", main ? 412 + now % 50 : 0
  printf "%21s %8d %21s %8d\n", "PAGECACHE_OVERFLOW:", main ? 97 : 0, "MALLOC_SIZE:", main ? 117 : 0
  print " "
  if (main) {
    print " DATABASES"
    printf "  %8s %8s %14s %14s  %s\n", "pgsz", "dbsz", "Lookaside(b)", "cache", "Dbname"
    printf "  %8d %8d %14d %14s  %s\n", 4, 28, 86, "12/31/5", "/data/user/0/" name "/databases/events.db"
    printf "  %8d %8d %14d %14s  %s\n", 4, 16, 42, "3/18/2", "/data/user/0/" name "/databases/events.db (1)"
  }
  print ""
}

BEGIN {
  # srand() returns the previous seed: the second call gives the time of
  # day the first one set.
  srand()
  now = srand()
  if ((getline line < "/proc/uptime") > 0) uptime = int(line * 1000)
  close("/proc/uptime")
  print "Applications Memory Usage (in Kilobytes):"
  printf "Uptime: %d Realtime: %d\n", uptime, uptime
  print ""
}

{ section($1, $2, $3 * 4, NR) }
