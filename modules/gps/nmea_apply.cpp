// Applying parsed records to the cumulative receiver state, and the per-talker table of
// satellites in view.
#include <climits>
#include <cstring>

#include "nmea_internal.h"

namespace {

constexpr double kKmhPerKnot = 1.852;

// NMEA coordinates carry their sign in a letter; anything but the positive letter (even a
// missing one) counts as negative.
double SignedCoordinate(double value, char letter, char positive) { return letter == positive ? value : -value; }

void ApplyGga(const GgaSentence& g, NmeaInfo* info) {
  info->utc.hour = g.utc.hour;
  info->utc.minute = g.utc.minute;
  info->utc.second = g.utc.second;
  info->utc.hundredths = g.utc.hundredths;
  info->quality = g.quality;
  info->satellitesInUse = g.satellitesInUse;
  info->hdop = g.hdop;
  info->elevation = g.altitude;
  info->latitude = SignedCoordinate(g.latitude, g.ns, 'N');
  info->longitude = SignedCoordinate(g.longitude, g.ew, 'E');
  info->sentenceMask |= SENTENCE_GGA;
}

void ApplyGsa(const GsaSentence& g, NmeaInfo* info) {
  info->fix = g.fixType;
  info->pdop = g.pdop;
  info->hdop = g.hdop;
  info->vdop = g.vdop;
  info->sentenceMask |= SENTENCE_GSA;
}

void ApplyRmc(const RmcSentence& r, NmeaInfo* info) {
  if (r.status == 'V') {
    info->quality = 0;
    info->fix = 1;
  } else if (r.status == 'A') {
    if (info->quality == 0) info->quality = 2;
    if (info->fix == 1) info->fix = 2;
  }
  info->utc = r.utc;
  info->latitude = SignedCoordinate(r.latitude, r.ns, 'N');
  info->longitude = SignedCoordinate(r.longitude, r.ew, 'E');
  info->speed = r.speedKnots * kKmhPerKnot;
  info->direction = r.course;
  info->sentenceMask |= SENTENCE_RMC;
}

void ApplyVtg(const VtgSentence& v, NmeaInfo* info) {
  info->direction = v.trueTrack;
  info->declination = v.magneticTrack;
  info->speed = v.speedKmh;
  info->sentenceMask |= SENTENCE_VTG;
}

int FindTalker(const NmeaInfo* info, const char* talker) {
  for (int i = 0; i < info->talkerCount; i++) {
    if (info->talkers[i].talker[0] == talker[0] && info->talkers[i].talker[1] == talker[1]) return i;
  }
  return -1;
}

// A new reporting cycle begins: entries reported in the last cycle start afresh, the others
// age and are dropped once they have missed two cycles.
void CompactTalkers(NmeaInfo* info) {
  int kept = 0;
  for (int i = 0; i < info->talkerCount; i++) {
    TalkerSatellites entry = info->talkers[i];
    if (entry.fresh) {
      entry.fresh = 0;
      entry.age = 0;
    } else if (entry.age++ != 0) {
      continue;
    }
    info->talkers[kept++] = entry;
  }
  for (int i = kept; i < info->talkerCount; i++) memset(&info->talkers[i], 0, sizeof(info->talkers[i]));
  info->talkerCount = kept;
}

int AppendTalker(NmeaInfo* info, const char* talker) {
  if (info->talkerCount >= NMEA_MAX_TALKERS) return -1;
  TalkerSatellites& entry = info->talkers[info->talkerCount];
  memset(&entry, 0, sizeof(entry));
  entry.talker[0] = talker[0];
  entry.talker[1] = talker[1];
  return info->talkerCount++;
}

void ApplyGsv(const GsvSentence& g, NmeaInfo* info) {
  if (g.messageIndex > g.messageCount) return;
  info->sentenceMask |= SENTENCE_GSV;
  if (g.messageIndex != 1) return;  // the count is repeated in every message of a group; the first is enough
  int slot = FindTalker(info, g.talker);
  if (slot >= 0 && info->talkers[slot].fresh) {
    CompactTalkers(info);
    slot = FindTalker(info, g.talker);
    if (slot < 0) slot = AppendTalker(info, g.talker);
  } else if (slot < 0) {
    slot = AppendTalker(info, g.talker);
  }
  if (slot < 0) return;  // table full
  info->talkers[slot].count = g.satellitesInView;
  info->talkers[slot].fresh = 1;
  long long sum = 0;  // counts come from the wire: do not let their sum overflow
  for (int i = 0; i < info->talkerCount; i++) sum += info->talkers[i].count;
  info->satellitesInView = sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

}  // namespace

void ApplyRecord(const NmeaSentenceRecord* record, NmeaInfo* info) {
  switch (record->type) {
    case SENTENCE_GGA: ApplyGga(record->gga, info); break;
    case SENTENCE_GSA: ApplyGsa(record->gsa, info); break;
    case SENTENCE_GSV: ApplyGsv(record->gsv, info); break;
    case SENTENCE_RMC: ApplyRmc(record->rmc, info); break;
    case SENTENCE_VTG: ApplyVtg(record->vtg, info); break;
    default: break;
  }
}
