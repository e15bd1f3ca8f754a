// The shared object is assembled from the static module libraries.
