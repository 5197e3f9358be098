"""The project's work on data: PE images, release zips, the release's own facts."""
