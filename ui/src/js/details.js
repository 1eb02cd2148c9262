// Details view: createDetailsUI, foldDotRows.
