// The standard streams as byte streams.
#pragma once

namespace tessaly::core {

// Makes standard input, output and error carry bytes unchanged: on Windows they are put in
// binary mode (no carriage return added before a line feed, none removed, no end of file at
// Ctrl+Z); elsewhere they already are. Called first thing by main, before any output.
void BinaryStdio();

}  // namespace tessaly::core
