-- wrk's summary as one line for api.sh:
-- "ANVILO requests/s p99-ms requests errors bytes-per-request".
done = function(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write
      + summary.errors.status + summary.errors.timeout
  local seconds = summary.duration / 1e6
  local perRequest = 0
  if summary.requests > 0 then perRequest = summary.bytes / summary.requests end
  io.write(string.format("ANVILO %.1f %.2f %d %d %.0f\n", summary.requests / seconds,
    latency:percentile(99) / 1000, summary.requests, errors, perRequest))
end
