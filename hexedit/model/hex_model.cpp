// The hex view model.
