# Simulated device: the kernel's traffic counters at one counting step.
# Variables: uid, the simulated app's user id (none: "0" rows only); step,
# how far the counters have gone; format, how to print them:
#
#   qtaguid (default)  the content of "/proc/net/xt_qtaguid/stats". Each
#                      row: idx iface acct_tag_hex uid_tag_int cnt_set, then
#                      bytes and packets received and sent, and the same
#                      split by TCP, UDP and other.
#   uidmap             the rows of the eBPF per-uid table (mAppUidStatsMap):
#                      "uid rxBytes rxPackets txBytes txPackets", the uid's
#                      untagged traffic over all interfaces and counter
#                      sets, each line after the text of variable indent.
#   ifacemap           rows of the per-interface stats maps (mStatsMapA and
#                      B): "ifaceIndex ifaceName tag_hex uid_int cnt_set
#                      rxBytes rxPackets txBytes txPackets", for the
#                      traffic since the previous poll (a few steps' worth).

function put(iface, tag, id, set, rx, tx,    rxp, txp, rxt, rxu, txt, txu) {
  idx++
  rxp = int(rx / 1100); txp = int(tx / 300)
  if (format == "uidmap") {
    if (tag != "0x0") return
    if (!(id in map_rx)) order[++uids] = id
    map_rx[id] += rx; map_rxp[id] += rxp; map_tx[id] += tx; map_txp[id] += txp
    return
  }
  if (format == "ifacemap") {
    printf "%s%d %s %s %d %d %d %d %d %d\n", indent, iface_index[iface], iface, tag, id, set, \
      int(rx / 4000), int(rxp / 4000), int(tx / 4000), int(txp / 4000)
    return
  }
  rxt = int(rx * 0.9); rxu = rx - rxt
  txt = int(tx * 0.85); txu = tx - txt
  printf "%d %s %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", \
    idx, iface, tag, id, set, rx, rxp, tx, txp, \
    rxt, int(rxp * 0.9), rxu, rxp - int(rxp * 0.9), 0, 0, \
    txt, int(txp * 0.85), txu, txp - int(txp * 0.85), 0, 0
}

BEGIN {
  if (format == "") format = "qtaguid"
  iface_index["lo"] = 1; iface_index["wlan0"] = 10; iface_index["rmnet_data0"] = 12
  if (format == "qtaguid") print "idx iface acct_tag_hex uid_tag_int cnt_set rx_bytes rx_packets tx_bytes tx_packets rx_tcp_bytes rx_tcp_packets rx_udp_bytes rx_udp_packets rx_other_bytes rx_other_packets tx_tcp_bytes tx_tcp_packets tx_udp_bytes tx_udp_packets tx_other_bytes tx_other_packets"
  idx = 1
  put("wlan0", "0x0", 0, 0, 8812044 + step * 311, 1410227 + step * 97)
  put("wlan0", "0x0", 0, 1, 0, 0)
  put("wlan0", "0x0", 1000, 0, 23114870 + step * 1024, 3341920 + step * 212)
  put("wlan0", "0x0", 1000, 1, 412338, 98120)
  put("wlan0", "0x0", 10050, 0, 1533090, 220118)
  if (uid != "" && uid != 0) {
    put("wlan0", "0x0", uid, 0, 120400 + step * 512, 40210 + step * 128)
    put("wlan0", "0x0", uid, 1, 903311 + step * 18432, 211840 + step * 4096)
    put("wlan0", "0x3f00000000", uid, 1, 51200 + step * 2048, 12288 + step * 640)
    put("rmnet_data0", "0x0", uid, 1, 20480, 8192)
  }
  put("lo", "0x0", 0, 0, 4410, 4410)
  if (format == "uidmap") {
    for (i = 1; i <= uids; i++) {
      id = order[i]
      printf "%s%d %d %d %d %d\n", indent, id, map_rx[id], map_rxp[id], map_tx[id], map_txp[id]
    }
  }
}
