-- The tests' sine source, made by the session manager as it makes the nodes
-- of a desktop's sound cards: it goes away with the session manager and a
-- restarted one makes it again, then links the streams that ask for it.
sine = Node("adapter", {
  ["factory.name"] = "audiotestsrc",
  ["node.name"] = "sine",
  ["node.description"] = "Sine",
  ["media.class"] = "Audio/Source",
  ["audio.position"] = "[ FL FR ]",
  ["node.driver"] = true,
  ["priority.driver"] = 30000,
})
sine:activate(Feature.Proxy.BOUND)
