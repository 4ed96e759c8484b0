// Video pane: comes with the page itself.
