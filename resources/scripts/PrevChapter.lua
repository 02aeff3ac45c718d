-- Moves the active media player 30 seconds back (to the start of the track at most): players
-- offer no chapters, so a chapter is the skip of podcast and audiobook players.
-- Returns true when a player took the command; nothing when there is no player or it refused.
local player = media.activePlayer()
if player == nil then return nil end
if player:seek(-30) then return true end
