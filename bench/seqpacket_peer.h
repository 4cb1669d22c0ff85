// The far end of a SOCK_SEQPACKET connection for the face benchmarks: it
// takes reports until the sender closes its end. A command block makes it
// the recovery ROM, which answers the last data report with a status
// report. Like the USB rig's device it times the reports from the first
// one to the last (the last data report, for the ROM).
#pragma once

#include <string>

namespace bench {

struct PeerFigures {
  long reports = 0;  // data reports for the ROM, every report otherwise
  double microseconds = 0;
};

PeerFigures ServeReports(int fd);

// A connected pair, or {-1, -1}.
struct SocketPair {
  int sender = -1;
  int peer = -1;
};
SocketPair ConnectedPair();

// For a peer in a process of its own: a socket listening at `path`, and a
// connection to it; -1 on failure.
int ListenAt(const std::string& path);
int ConnectTo(const std::string& path);

}  // namespace bench
