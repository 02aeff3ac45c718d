-- Steps the active media player's repeat mode: off, the whole list, the one track, off again.
-- Returns true when a player took the command; nothing when there is no player or it refused.
local player = media.activePlayer()
if player == nil then return nil end
local following = { None = "Playlist", Playlist = "Track", Track = "None" }
local status = player:loopStatus()
if status == nil then return nil end
if player:setLoopStatus(following[status]) then return true end
