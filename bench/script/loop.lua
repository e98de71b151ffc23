-- The benchmark loop of script_engine_bench.cpp, written as a Lua programmer would.
-- Prints the seconds the loop took, measured inside Lua so that start-up is left out.
local turns = tonumber(arg[1]) or 100000
local t0 = os.clock()
local i = 0
local row = ""
local l
while i < turns do
  if i >= 0 then
    row = "Item:" .. i .. string.char(59)
  end
  l = string.len(row)
  i = i + 1
end
local elapsed = os.clock() - t0
assert(l == #("Item:" .. (turns - 1) .. ";"))
print(string.format("%.9f", elapsed))
