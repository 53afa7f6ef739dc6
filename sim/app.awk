# Simulated device: the body of a simulated app process. It holds some
# memory for its whole life and works in short bursts with rests between.
# Variable: mb, the memory to hold in megabytes.
BEGIN {
  if (mb == "") mb = 24
  kb = sprintf("%1024s", "")
  for (i = 0; i < mb * 1024; i++) held[i] = kb i
  for (;;) {
    for (i = 0; i < 150000; i++) work += i % 7
    system("sleep 0.1")
  }
}
