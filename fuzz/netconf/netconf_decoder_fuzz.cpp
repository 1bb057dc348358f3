// Decoder in both framings: random split points and a switch from 1.0 to 1.1 in the middle.
// Oracle: the same bytes fed whole and fed in random pieces give the same messages.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netconf.h"

namespace {

struct Outcome {
  std::vector<std::string> messages;
  bool error = false;
};

void Drain(NETCONF_MessageDecoder& decoder, Outcome& outcome, size_t maxSize, bool chunked) {
  size_t size = 0;
  while (char* text = decoder.readMessage(&size)) {
    if (text[size] != 0) abort();
    // Chunked framing never assembles more than the maximum.
    if (chunked && size > maxSize) abort();
    outcome.messages.emplace_back(text, size);
    free(text);
  }
}

// Feeds `bytes` in pieces whose sizes come from `pieces` (0 = whole).
void FeedPieces(NETCONF_MessageDecoder& decoder, const std::string& bytes, const std::vector<size_t>& pieces,
                Outcome& outcome, size_t maxSize) {
  size_t offset = 0, k = 0;
  while (offset < bytes.size()) {
    size_t n = pieces.empty() ? bytes.size() : pieces[k++ % pieces.size()];
    if (n == 0 || n > bytes.size() - offset) n = bytes.size() - offset;
    decoder.feed(bytes.data() + offset, n);
    Drain(decoder, outcome, maxSize, decoder.getVersion() == NETCONF_VERSION_1_1);
    offset += n;
  }
}

Outcome Run(NetconfVersion start, bool switchVersion, size_t maxSize, const std::string& before,
            const std::string& after, const std::vector<size_t>& pieces, bool* errorBeforeSwitch) {
  Outcome outcome;
  NETCONF_MessageDecoder decoder(start, maxSize);
  FeedPieces(decoder, before, pieces, outcome, maxSize);
  *errorBeforeSwitch = decoder.hasFramingError();
  if (switchVersion) decoder.setVersion(NETCONF_VERSION_1_1);
  Drain(decoder, outcome, maxSize, decoder.getVersion() == NETCONF_VERSION_1_1);
  FeedPieces(decoder, after, pieces, outcome, maxSize);
  outcome.error = decoder.hasFramingError();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  NetconfVersion start = input.ConsumeBool() ? NETCONF_VERSION_1_1 : NETCONF_VERSION_1_0;
  bool switchVersion = start == NETCONF_VERSION_1_0 && input.ConsumeBool();
  size_t maxSize = input.ConsumeIntegralInRange<size_t>(0, 4096);
  std::vector<size_t> pieces(input.ConsumeIntegralInRange<size_t>(1, 8));
  for (size_t& p : pieces) p = input.ConsumeIntegralInRange<size_t>(1, 64);
  std::string stream = input.ConsumeRemainingBytesAsString();
  size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  std::string before = stream.substr(0, cut), after = stream.substr(cut);

  bool wholeError = false, piecesError = false;
  Outcome whole = Run(start, switchVersion, maxSize, before, after, {}, &wholeError);
  Outcome split = Run(start, switchVersion, maxSize, before, after, pieces, &piecesError);
  // End-of-message framing may flag an oversize message early when it arrives in pieces, so
  // outcomes are compared only when that framing saw no error in either run.
  bool eomFlagged =
      start == NETCONF_VERSION_1_0 && (switchVersion ? (wholeError || piecesError) : (whole.error || split.error));
  if (!eomFlagged && (whole.messages != split.messages || whole.error != split.error)) abort();
  return 0;
}
