-- Turns the active media player's shuffle on or off.
-- Returns true when a player took the command; nothing when there is no player or it refused.
local player = media.activePlayer()
if player == nil then return nil end
local on = player:shuffle()
if on == nil then return nil end
if player:setShuffle(not on) then return true end
