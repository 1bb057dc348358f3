// The generated benchmark inputs, each shaped like the real thing the benchmark measures.
#pragma once

#include <string>

// NMEA log of a multi-constellation receiver: 2,000 one-second epochs of GGA, two GSA, GSV
// groups for GPS, GLONASS and Galileo, RMC and VTG (24,000 sentences, CR LF ended).
std::string MultiGnssNmeaLog();

// A node exporter's page: about 280 families and 500 samples (Go runtime, CPU, disks, file
// systems, memory, network, collectors), 57 kB.
std::string NodeExporterPage();

// A 1 MB exposition text of many subsystems: about 360 families and 9,000 samples of
// counters, gauges, histograms and summaries; escaped and UTF-8 label values and help texts,
// timestamps, NaN and infinities, exponents.
std::string BigExpositionText();

// A remote-write request body: 2,000 series of one sample with about ten labels each, 199
// metric names, snappy block format (about 115 kB; 550 kB decoded).
std::string RemoteWriteBody();
