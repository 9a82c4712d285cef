-- Small sync pushes into one space: each request pushes one new change and pulls from the
-- cursor its thread last received, so answers stay small.
local space = string.rep("ab", 32)
local counter = 0
local cursor = 0
local device = "bench-" .. tostring(math.random(1, 1000000000))

request = function()
  counter = counter + 1
  local body = string.format(
    '{"space":"%s","deviceId":"%s","since":%d,"changes":[{"entity":"item","key":"%s-%d",' ..
    '"payload":"cGF5bG9hZA==","updatedAt":%d,"deleted":false,"deviceId":"%s"}]}',
    space, device, cursor, device, counter, counter, device)
  return wrk.format("POST", nil, {["content-type"] = "application/json"}, body)
end

response = function(status, headers, body)
  local c = body:match('"cursor":(%d+)')
  if c then cursor = tonumber(c) end
end
