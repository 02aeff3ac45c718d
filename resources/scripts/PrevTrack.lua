-- Takes the active media player back to the previous track.
-- Returns true when a player took the command; nothing when there is no player or it refused.
local player = media.activePlayer()
if player == nil then return nil end
if player:previous() then return true end
