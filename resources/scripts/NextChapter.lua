-- Moves the active media player 30 seconds on: players offer no chapters, so a chapter is the
-- skip of podcast and audiobook players. Past the end of a track the player goes to the next one.
-- Returns true when a player took the command; nothing when there is no player or it refused.
local player = media.activePlayer()
if player == nil then return nil end
if player:seek(30) then return true end
