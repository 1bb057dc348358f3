-- wrk script: POST one remote-write body file again and again, as remote write 1.0 or 2.0.
--   RW_VERSION=1|2 wrk -t C -c C -d 20s -s rw_post.lua URL -- BODYFILE
-- The body is sent as it is (snappy block format); only the headers say which version it is.
-- done() prints one line "RWSUM requests=... duration_s=... ok2xx=... status=CODE:N,...".

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  local f = assert(io.open(args[1], "rb"), "cannot open " .. tostring(args[1]))
  wrk.body = f:read("*a")
  f:close()
  wrk.method = "POST"
  wrk.headers["Content-Encoding"] = "snappy"
  if os.getenv("RW_VERSION") == "2" then
    wrk.headers["Content-Type"] = "application/x-protobuf;proto=io.prometheus.write.v2.Request"
    wrk.headers["X-Prometheus-Remote-Write-Version"] = "2.0.0"
  else
    wrk.headers["Content-Type"] = "application/x-protobuf"
    wrk.headers["X-Prometheus-Remote-Write-Version"] = "0.1.0"
  end
end

status = {}

function response(code, headers, body)
  status[code] = (status[code] or 0) + 1
end

function done(summary, latency, requests)
  local all, ok, codes = {}, 0, {}
  for _, t in ipairs(threads) do
    for code, n in pairs(t:get("status") or {}) do all[code] = (all[code] or 0) + n end
  end
  for code, n in pairs(all) do
    codes[#codes + 1] = code .. ":" .. n
    if code >= 200 and code < 300 then ok = ok + n end
  end
  table.sort(codes)
  io.write(string.format("RWSUM requests=%d duration_s=%.3f ok2xx=%d status=%s lat_p50_ms=%.2f lat_p99_ms=%.2f\n",
    summary.requests, summary.duration / 1e6, ok, table.concat(codes, ","),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
